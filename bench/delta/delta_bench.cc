// The delta rope with list values: building long deltas by appending, folding many small later
// deltas (one insertion or deletion each, at random places) into one, and folding the pieces of
// one long deletion made from its end back, as a text deletes a range of many style runs.
#include <benchmark/benchmark.h>

#include <random>

#include "quom-delta/array_vec.h"
#include "quom-delta/delta_rope.h"

namespace quom::delta {
namespace {

using Value = ArrayVec<int, 8>;
using Rope = DeltaRope<Value, ListDeltaMeta>;

void BM_PushAlternatingItems(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    Rope r;
    for (int64_t i = 0; i < n; ++i) {
      r.push_retain(3).push_insert(Value{static_cast<int>(i)}).push_delete(1);
    }
    benchmark::DoNotOptimize(r.data_len());
  }
  state.SetItemsProcessed(state.iterations() * n * 3);
}
BENCHMARK(BM_PushAlternatingItems)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_ComposeSmallEdits(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    std::mt19937 rng(1);
    Rope total;
    size_t len = 0;  // length of the sequence the composed delta produces over an empty base
    for (int64_t i = 0; i < n; ++i) {
      Rope d;
      const size_t pos = len == 0 ? 0 : rng() % (len + 1);
      d.push_retain(pos);
      if (len > pos && rng() % 4 == 0) {
        d.push_delete(1);
        --len;
      } else {
        d.push_insert(Value{static_cast<int>(i)});
        ++len;
      }
      total.compose(d);
    }
    benchmark::DoNotOptimize(total.data_len());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ComposeSmallEdits)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// A retain of n elements, then n / 10 deletions of 10 elements each, from the end back.
void BM_ComposeDeletionsFromTheEnd(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    Rope total;
    total.push_retain(n, ListDeltaMeta{});
    for (size_t end = n; end >= 10; end -= 10) {
      Rope d;
      d.push_retain(end - 10).push_delete(10);
      total.compose(d);
    }
    benchmark::DoNotOptimize(total.item_count());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n / 10));
}
BENCHMARK(BM_ComposeDeletionsFromTheEnd)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quom::delta

BENCHMARK_MAIN();
