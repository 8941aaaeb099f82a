// Map and list container states under the two roads of every edit: local ops of a transaction
// (apply_local_op) and diffs of imports and checkouts (apply_diff_and_convert).
//
//   MapSets/<road>     1,000,000 sets over 10,000 keys (Import mode for diffs)
//   ListEdits/<road>   1,000,000 inserts and deletes at random positions, the list kept near
//                      10,000 elements after a first growth
// The "ops/s" counter is edits per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "quom-internal/state/list_state.h"
#include "quom-internal/state/map_state.h"

namespace quom {
namespace {

constexpr size_t kOps = 1'000'000;
constexpr size_t kKeys = 10'000;
constexpr size_t kListSize = 10'000;

const Op& unused_op() {
  static const Op* op = new Op{0, ContainerIdx::from_u32(0), MapSet{}};
  return *op;
}

std::vector<InternalString> keys() {
  std::vector<InternalString> out;
  for (size_t i = 0; i < kKeys; ++i) out.emplace_back("key-" + std::to_string(i));
  return out;
}

void BM_MapSets(benchmark::State& state) {
  const bool by_diff = state.range(0) == 1;
  const std::vector<InternalString> ks = keys();
  auto doc = std::make_shared<QuomDocInner>();
  const ContainerIdx idx =
      doc->arena.register_container(ContainerID::new_root("m", ContainerType::Map));
  const ApplyContext ctx{doc, DiffMode::kImport};
  for (auto _ : state) {
    MapState map(idx);
    std::mt19937 rng(1);
    for (size_t i = 0; i < kOps; ++i) {
      const InternalString& key = ks[rng() % kKeys];
      const auto lamport = static_cast<Lamport>(i);
      if (by_diff) {
        MapDelta d;
        d.updated.emplace(key, MapValue{QuomValue(static_cast<int64_t>(i)), lamport, 1});
        benchmark::DoNotOptimize(map.apply_diff_and_convert(std::move(d), ctx));
      } else {
        RawOp raw{ID{1, static_cast<Counter>(i)}, lamport, idx,
                  MapSet{key, QuomValue(static_cast<int64_t>(i))}};
        benchmark::DoNotOptimize(map.apply_local_op(raw, unused_op()));
      }
    }
    benchmark::DoNotOptimize(map.live_count());
  }
  state.counters["ops/s"] =
      benchmark::Counter(static_cast<double>(kOps), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MapSets)->Arg(0)->Arg(1)->ArgNames({"by_diff"})->Unit(benchmark::kMillisecond);

void BM_ListEdits(benchmark::State& state) {
  const bool by_diff = state.range(0) == 1;
  auto doc = std::make_shared<QuomDocInner>();
  const ContainerIdx idx =
      doc->arena.register_container(ContainerID::new_root("l", ContainerType::List));
  const ApplyContext ctx{doc, DiffMode::kLinear};
  using Item = ListRawDelta::Item;
  for (auto _ : state) {
    ListState list(idx);
    std::mt19937 rng(2);
    for (size_t i = 0; i < kOps; ++i) {
      const size_t n = list.len();
      const bool insert = n < kListSize || rng() % 2 == 0;
      const size_t pos = rng() % (insert ? n + 1 : n);
      const IdFull id{1, static_cast<Lamport>(i), static_cast<Counter>(i)};
      if (by_diff) {
        ListRawDelta d;
        if (pos > 0) d.push(Item::Retain{pos});
        if (insert) {
          d.push(Item::Insert{SliceWithId{QuomValue(static_cast<int64_t>(i)), std::nullopt, id}});
        } else {
          d.push(Item::Delete{1});
        }
        benchmark::DoNotOptimize(list.apply_diff_and_convert(std::move(d), ctx));
      } else if (insert) {
        RawOp raw{id.id(), id.lamport, idx,
                  RawListOp(RawListOp::Insert{QuomList{static_cast<int64_t>(i)}, pos})};
        benchmark::DoNotOptimize(list.apply_local_op(raw, unused_op()));
      } else {
        RawOp raw{id.id(), id.lamport, idx,
                  RawListOp(DeleteSpanWithId{ID{1, 0}, DeleteSpan{static_cast<int64_t>(pos), 1}})};
        benchmark::DoNotOptimize(list.apply_local_op(raw, unused_op()));
      }
    }
    benchmark::DoNotOptimize(list.len());
  }
  state.counters["ops/s"] =
      benchmark::Counter(static_cast<double>(kOps), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ListEdits)->Arg(0)->Arg(1)->ArgNames({"by_diff"})->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quom

BENCHMARK_MAIN();
