// 100,000 fractional keys made one after another: appended at the end, put in front, always into
// the same gap, and all at once by even generation.
#include <benchmark/benchmark.h>

#include <optional>

#include "quom_fractional_index/fractional_index.h"

namespace quom {
namespace {

constexpr int kKeys = 100'000;

void BM_AppendAfterLast(benchmark::State& state) {
  for (auto _ : state) {
    std::optional<FractionalIndex> last;
    for (int i = 0; i < kKeys; ++i) last = FractionalIndex::new_index(last, std::nullopt);
    benchmark::DoNotOptimize(last);
    state.counters["final_key_bytes"] = static_cast<double>(last->size());
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_PrependBeforeFirst(benchmark::State& state) {
  for (auto _ : state) {
    std::optional<FractionalIndex> first;
    for (int i = 0; i < kKeys; ++i) first = FractionalIndex::new_index(std::nullopt, first);
    benchmark::DoNotOptimize(first);
    state.counters["final_key_bytes"] = static_cast<double>(first->size());
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

// Each new key goes right after the previous one and before a fixed upper key: the worst case for
// key growth.
void BM_InsertIntoSameGap(benchmark::State& state) {
  const std::optional<FractionalIndex> upper = FractionalIndex::from_bytes(Bytes{0x81, 0x80});
  for (auto _ : state) {
    std::optional<FractionalIndex> last = FractionalIndex();
    for (int i = 0; i < kKeys; ++i) last = FractionalIndex::new_index(last, upper);
    benchmark::DoNotOptimize(last);
    state.counters["final_key_bytes"] = static_cast<double>(last->size());
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_GenerateNEvenly(benchmark::State& state) {
  for (auto _ : state) {
    auto keys = FractionalIndex::generate_n_evenly(std::nullopt, std::nullopt, kKeys);
    benchmark::DoNotOptimize(keys);
  }
  state.SetItemsProcessed(state.iterations() * kKeys);
}

BENCHMARK(BM_AppendAfterLast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrependBeforeFirst)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertIntoSameGap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenerateNEvenly)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quom

BENCHMARK_MAIN();
