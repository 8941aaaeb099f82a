// The diff calculator on list documents:
//  - a movable list of 100,000 elements (single-value inserts at random places), then 10,000
//    moves and sets, checked out back and forth with a kept calculator between the last version
//    and the one 1,000 ops before it (two peers taking turns, each change on the previous one);
//  - a list of 100,000 elements (single-value inserts of a remote peer, near the end of the list)
//    imported in batches of 1,000 changes, each batch's diff through a once calculator; only the
//    calculations are timed.
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/diff_calc/calc_timing.h"
#include "quom-internal/diff_calc/diff_calculator.h"
#include "quom-internal/oplog/oplog.h"

namespace quom {
namespace {

const ContainerID& movable_root() {
  static const ContainerID id = ContainerID::new_root("ml", ContainerType::MovableList);
  return id;
}
const ContainerID& list_root() {
  static const ContainerID id = ContainerID::new_root("l", ContainerType::List);
  return id;
}

struct Doc {
  SharedArena arena;
  std::unique_ptr<OpLog> oplog = std::make_unique<OpLog>(arena, Configure());
  Lamport next_lamport = 0;

  // One op of `peer` on the previous change.
  void add(PeerID peer, const ContainerID& container, InnerContent content) {
    Change c;
    c.id = ID{peer, oplog->dag().vv().get(peer)};
    c.lamport = next_lamport;
    c.deps = oplog->dag().frontiers();
    Op op{c.id.counter, arena.register_container(container), std::move(content)};
    next_lamport += static_cast<Lamport>(op.atom_len());
    c.ops.push(std::move(op));
    oplog->insert_new_change(std::move(c), false);
  }
};

InnerContent one_value(int64_t v, size_t pos) {
  return InnerListOp::Insert{ValueSlice::from_values(QuomList{QuomValue(v)}), pos};
}

void BM_MovableListKeptCheckoutBackAndForth(benchmark::State& state) {
  Doc doc;
  std::mt19937 rng(7);
  std::vector<IdLp> model;  // the elements in order; no two moves are concurrent, so no dead items
  for (int i = 0; i < 100'000; ++i) {
    const PeerID peer = 1 + static_cast<PeerID>(i % 2);
    const size_t pos = rng() % (model.size() + 1);
    model.insert(model.begin() + static_cast<std::ptrdiff_t>(pos), IdLp{peer, doc.next_lamport});
    doc.add(peer, movable_root(), one_value(i, pos));
  }
  bench::Version v1;
  for (int i = 0; i < 10'000; ++i) {
    if (i == 9'000) v1 = bench::version_of(*doc.oplog);
    const PeerID peer = 1 + static_cast<PeerID>(i % 2);
    const size_t at = rng() % model.size();
    const IdLp elem = model[at];
    if (i % 2 == 0) {
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
      const size_t to = rng() % (model.size() + 1);
      model.insert(model.begin() + static_cast<std::ptrdiff_t>(to), elem);
      doc.add(peer, movable_root(),
              InnerListOp::Move{static_cast<uint32_t>(at), elem, static_cast<uint32_t>(to)});
    } else {
      doc.add(peer, movable_root(), InnerListOp::Set{elem, QuomValue(int64_t{-i})});
    }
  }
  const bench::Version v2 = bench::version_of(*doc.oplog);
  const size_t records = bench::time_kept_checkouts(
      state, *doc.oplog, v1, v2, [](const DiffCalcResult& r) { return r.diffs.size(); });
  state.counters["records"] =
      benchmark::Counter(double(records), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_MovableListKeptCheckoutBackAndForth)->Unit(benchmark::kMillisecond);

void BM_ListImportInBatches(benchmark::State& state) {
  constexpr int kOps = 100'000;
  constexpr int kBatch = 1'000;
  for (auto _ : state) {
    state.PauseTiming();
    Doc doc;
    std::mt19937 rng(11);
    // The remote peer's history, one insert per change, each on the one before. Made here rather
    // than read back from a store of its own, which folds a peer's consecutive changes into one.
    const ContainerIdx list = doc.arena.register_container(list_root());
    std::vector<Change> changes;
    changes.reserve(kOps);
    for (int i = 0; i < kOps; ++i) {
      const size_t len = static_cast<size_t>(i);
      Change c;
      c.id = ID{2, i};
      c.lamport = static_cast<Lamport>(i);
      c.deps = i == 0 ? Frontiers() : Frontiers(ID{2, i - 1});
      c.ops.push(Op{i, list, one_value(i, len - std::min<size_t>(len, rng() % 8))});
      changes.push_back(std::move(c));
    }
    state.ResumeTiming();
    for (int start = 0; start < kOps; start += kBatch) {
      state.PauseTiming();
      std::vector<Change> batch(changes.begin() + start, changes.begin() + start + kBatch);
      auto r = bench::time_import_diff(state, *doc.oplog, std::move(batch));
      if (!r.ok()) state.SkipWithError("the calculation failed");
      // Every batch inserts into the list: one record.
      if (r.ok() && r.value().diffs.size() != 1) state.SkipWithError("a batch gave no list diff");
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetItemsProcessed(state.iterations() * kOps);  // items: imported ops
}
BENCHMARK(BM_ListImportInBatches)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace quom

BENCHMARK_MAIN();
