// The map and movable-list handles on their hot paths, on attached root containers inside one
// open transaction (auto-commit, no commit timed):
//   BM_MapSetReadSetEqual  100,000 keys set, read back, then set again with equal values (the
//                          third pass records no op); time per operation over the 300,000
//   BM_MovableListMoves    a list of 10,000 elements under 10,000 moves between random positions
//                          (fixed seed), then 10,000 appends; time per operation over the 20,000
// Document set-up (and for the list the 10,000 first inserts) is outside the timing.
//
//   map_list_handler_bench --benchmark_counters_tabular=true

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/panic.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/handler/value_or_handler.h"
#include "quom-internal/quom/quom_doc.h"

namespace quom {
namespace {

void check(const Result<void, QuomError>& r) {
  if (!r.ok()) QUOM_PANIC("a benchmark edit was refused: " + to_string(r.error()));
}

void BM_MapSetReadSetEqual(benchmark::State& state) {
  constexpr int kKeys = 100000;
  std::vector<std::string> keys;
  keys.reserve(kKeys);
  for (int i = 0; i < kKeys; ++i) keys.push_back("key" + std::to_string(i));
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<QuomDoc> doc(std::in_place);
    const MapHandler map = *doc->try_get_map("m");
    state.ResumeTiming();
    for (int i = 0; i < kKeys; ++i) check(map.insert(keys[i], QuomValue(int64_t{i})));
    int64_t sum = 0;
    for (int i = 0; i < kKeys; ++i) sum += *map.get(keys[i])->get_if<int64_t>();
    for (int i = 0; i < kKeys; ++i) check(map.insert(keys[i], QuomValue(int64_t{i})));
    benchmark::DoNotOptimize(sum);
    state.PauseTiming();
    doc.reset();
    state.ResumeTiming();
  }
  state.counters["time_per_op"] =
      benchmark::Counter(3.0 * kKeys * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_MovableListMoves(benchmark::State& state) {
  constexpr size_t kLen = 10000;
  std::mt19937_64 rng(42);
  std::vector<std::pair<size_t, size_t>> moves(kLen);
  for (auto& [from, to] : moves) {
    from = rng() % kLen;
    to = rng() % kLen;
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<QuomDoc> doc(std::in_place);
    const MovableListHandler list = *doc->try_get_movable_list("l");
    for (size_t i = 0; i < kLen; ++i) check(list.insert(i, QuomValue(int64_t(i))));
    state.ResumeTiming();
    for (const auto& [from, to] : moves) check(list.mov(from, to));
    for (size_t i = 0; i < kLen; ++i) check(list.insert(list.len(), QuomValue(int64_t(i))));
    state.PauseTiming();
    if (list.len() != 2 * kLen) QUOM_PANIC("the list lost elements");
    doc.reset();
    state.ResumeTiming();
  }
  state.counters["time_per_op"] =
      benchmark::Counter(2.0 * kLen * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_MapSetReadSetEqual)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MovableListMoves)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quom

BENCHMARK_MAIN();
