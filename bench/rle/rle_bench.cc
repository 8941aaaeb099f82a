// Pushing 1,000,000 single-atom ops into an RleVec<Op>, as typing, Backspace and list appends
// produce them: every kind must fold into one run. Map sets, which never merge, give the cost of
// plain appends for comparison.
#include <benchmark/benchmark.h>

#include <vector>

#include "quom-internal/arena/shared_arena.h"
#include "quom-internal/op/op.h"
#include "quom_rle/rle_vec.h"

namespace quom {
namespace {

constexpr int kOps = 1'000'000;

const ContainerIdx kText = ContainerIdx::from_index_and_type(0, ContainerType::Text);
const ContainerIdx kList = ContainerIdx::from_index_and_type(1, ContainerType::List);
const ContainerIdx kMap = ContainerIdx::from_index_and_type(2, ContainerType::Map);

// One character typed after another, each stored in the arena's text buffer.
std::vector<Op> typed_text() {
  SharedArena arena;
  std::vector<Op> ops;
  ops.reserve(kOps);
  for (int i = 0; i < kOps; ++i) {
    StrArena::Allocated text = arena.alloc_str_with_slice(i % 2 ? "é" : "a");
    ops.push_back(
        Op{i, kText, InnerListOp::InsertText{std::move(text.slice), 1, static_cast<uint32_t>(i)}});
  }
  return ops;
}

// Backspace held down from the end of a long text.
std::vector<Op> backspaces() {
  std::vector<Op> ops;
  ops.reserve(kOps);
  for (int i = 0; i < kOps; ++i) {
    ops.push_back(Op{i, kText, DeleteSpanWithId{{1, kOps - 1 - i}, {kOps - 1 - i, 1}}});
  }
  return ops;
}

// One value appended to a list after another.
std::vector<Op> list_appends() {
  std::vector<Op> ops;
  ops.reserve(kOps);
  for (int i = 0; i < kOps; ++i) {
    ops.push_back(Op{
        i, kList, InnerListOp::Insert{ValueSlice(QuomValue(int64_t{i})), static_cast<size_t>(i)}});
  }
  return ops;
}

std::vector<Op> map_sets() {
  std::vector<Op> ops;
  ops.reserve(kOps);
  for (int i = 0; i < kOps; ++i) ops.push_back(Op{i, kMap, MapSet{"key", QuomValue(int64_t{i})}});
  return ops;
}

// Times the pushes alone; `max_runs` bounds the runs the ops must fold into.
void push_all(benchmark::State& state, std::vector<Op> (*make)(), size_t max_runs) {
  size_t runs = 0;
  std::vector<Op> ops;
  RleVec<Op> vec;
  for (auto _ : state) {
    state.PauseTiming();
    vec.clear();
    ops = make();
    state.ResumeTiming();
    for (Op& op : ops) vec.push(std::move(op));
    runs = vec.size();
    benchmark::DoNotOptimize(runs);
  }
  state.counters["runs"] = static_cast<double>(runs);
  state.SetItemsProcessed(state.iterations() * kOps);
  if (runs > max_runs) state.SkipWithError("the ops did not fold into runs");
}

// Text typed into the arena folds into one run per block of its growing buffer (a slice never
// spans two blocks): a handful of runs.
void BM_PushTypedText(benchmark::State& state) {
  push_all(state, typed_text, 64);
}
void BM_PushBackspaces(benchmark::State& state) {
  push_all(state, backspaces, 1);
}
void BM_PushListAppends(benchmark::State& state) {
  push_all(state, list_appends, 1);
}
void BM_PushMapSets(benchmark::State& state) {
  push_all(state, map_sets, kOps);
}

BENCHMARK(BM_PushTypedText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PushBackspaces)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PushListAppends)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PushMapSets)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quom

BENCHMARK_MAIN();
