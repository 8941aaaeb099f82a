// The movable-list state under its two hot roads.
//
//   LocalMoves     100,000 local moves between random positions of a 10,000-element list, each
//                  followed by a read at a random visible position ("ops/s": moves per second)
//   DiffMoves      one Import diff that moves 10,000 random elements of a 100,000-element list
//                  onto new items at random places, with its event (the state copy is not timed)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "quom-internal/state/movable_list_state.h"

namespace quom {
namespace {

const Op& unused_op() {
  static const Op* op = new Op{0, ContainerIdx::from_u32(0), MapSet{}};
  return *op;
}

ContainerIdx list_idx(QuomDocInner& doc) {
  return doc.arena.register_container(ContainerID::new_root("ml", ContainerType::MovableList));
}

// A list of n integers inserted by peer 1 in one op: element i has id (1, i).
MovableListState filled(ContainerIdx idx, size_t n) {
  MovableListState list(idx);
  QuomList values;
  for (size_t i = 0; i < n; ++i) values.emplace_back(static_cast<int64_t>(i));
  RawOp raw{ID{1, 0}, 0, idx, RawListOp(RawListOp::Insert{std::move(values), 0})};
  (void)list.apply_local_op(raw, unused_op());
  return list;
}

void BM_LocalMoves(benchmark::State& state) {
  constexpr size_t kSize = 10'000;
  constexpr size_t kMoves = 100'000;
  auto doc = std::make_shared<QuomDocInner>();
  const ContainerIdx idx = list_idx(*doc);
  for (auto _ : state) {
    state.PauseTiming();
    MovableListState list = filled(idx, kSize);
    std::mt19937 rng(1);
    state.ResumeTiming();
    for (size_t i = 0; i < kMoves; ++i) {
      // A single peer's list has no dead items: op positions are visible positions.
      const auto from = static_cast<uint32_t>(rng() % kSize);
      const auto to = static_cast<uint32_t>(rng() % kSize);
      const CompactIdLp elem = list.get_elem_at_given_pos(from)->first;
      const auto counter = static_cast<Counter>(kSize + i);
      RawOp raw{ID{1, counter}, static_cast<Lamport>(counter), idx,
                RawListOp(RawListOp::Move{from, elem.to_idlp(), to})};
      benchmark::DoNotOptimize(list.apply_local_op(raw, unused_op()));
      benchmark::DoNotOptimize(list.get(rng() % kSize, true));
    }
  }
  state.counters["ops/s"] = benchmark::Counter(static_cast<double>(kMoves),
                                               benchmark::Counter::kIsIterationInvariantRate);
}

void BM_DiffMoves(benchmark::State& state) {
  constexpr size_t kSize = 100'000;
  constexpr size_t kMoved = 10'000;
  auto doc = std::make_shared<QuomDocInner>();
  const ContainerIdx idx = list_idx(*doc);
  const MovableListState base = filled(idx, kSize);

  std::mt19937 rng(2);
  std::vector<size_t> places(kMoved);
  for (size_t& p : places) p = rng() % (kSize + 1);
  std::sort(places.begin(), places.end());
  std::vector<Lamport> moved(kSize);
  std::iota(moved.begin(), moved.end(), 0);
  std::shuffle(moved.begin(), moved.end(), rng);

  MovableListInnerDelta delta;
  size_t at = 0;
  for (size_t k = 0; k < kMoved; ++k) {
    if (places[k] > at) delta.list.push(Delta<IdFullList>::Item::Retain{places[k] - at});
    at = places[k];
    const IdFull item{2, static_cast<Lamport>(kSize + k), static_cast<Counter>(k)};
    IdFullList ids;
    ids.ids.push_back(item);
    delta.list.push(Delta<IdFullList>::Item::Insert{std::move(ids)});
    delta.elements.emplace(CompactIdLp(1, moved[k]),
                           ElementDelta{item.idlp(), QuomValue(), false, std::nullopt});
  }
  const ApplyContext ctx{doc, DiffMode::kImport};
  for (auto _ : state) {
    state.PauseTiming();
    MovableListState list = base;
    MovableListInnerDelta d = delta;
    state.ResumeTiming();
    benchmark::DoNotOptimize(list.apply_diff_and_convert(std::move(d), ctx));
  }
}

BENCHMARK(BM_LocalMoves)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiffMoves)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quom

BENCHMARK_MAIN();
