// The diff calculator on map documents:
//  - checkout back and forth between two versions 1,000 changes apart of a map document of
//    100,000 sets (one per change, 1,000 keys, two peers taking turns), with a kept calculator;
//  - an import of 10,000 remote changes (one set each, concurrent with the local history of
//    10,000) through a once calculator; only the calculation is timed.
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/diff_calc/calc_timing.h"
#include "quom-internal/diff_calc/diff_calculator.h"
#include "quom-internal/oplog/oplog.h"

namespace quom {
namespace {

constexpr int kKeys = 1'000;

const ContainerID& root() {
  static const ContainerID id = ContainerID::new_root("m", ContainerType::Map);
  return id;
}

// One set of `key` by `peer`, after `deps` at Lamport time `lamport`.
Change set_change(const SharedArena& arena, ID id, Lamport lamport, Frontiers deps, int key) {
  Change c;
  c.id = id;
  c.lamport = lamport;
  c.deps = std::move(deps);
  c.ops.push(Op{id.counter, arena.register_container(root()),
                MapSet{InternalString("k" + std::to_string(key)), QuomValue(int64_t{id.counter})}});
  return c;
}

struct Doc {
  SharedArena arena;
  std::unique_ptr<OpLog> oplog = std::make_unique<OpLog>(arena, Configure());
  Lamport next_lamport = 0;

  // `n` changes of `peers` peers taking turns, each on the previous one.
  void linear(int n, PeerID first_peer, int peers) {
    for (int i = 0; i < n; ++i) {
      const PeerID peer = first_peer + static_cast<PeerID>(i % peers);
      const ID id{peer, oplog->dag().vv().get(peer)};
      oplog->insert_new_change(
          set_change(arena, id, next_lamport++, oplog->dag().frontiers(), (i * 7919) % kKeys),
          false);
    }
  }
};

void BM_KeptCheckoutBackAndForth(benchmark::State& state) {
  Doc doc;
  doc.linear(99'000, 1, 2);
  const bench::Version v1 = bench::version_of(*doc.oplog);
  doc.linear(1'000, 1, 2);
  const bench::Version v2 = bench::version_of(*doc.oplog);
  const size_t records = bench::time_kept_checkouts(
      state, *doc.oplog, v1, v2, [](const DiffCalcResult& r) { return r.diffs.size(); });
  state.counters["records"] =
      benchmark::Counter(double(records), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_KeptCheckoutBackAndForth)->Unit(benchmark::kMillisecond);

void BM_OnceImportOfRemoteChanges(benchmark::State& state) {
  const int remote = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    Doc doc;
    doc.linear(10'000, 1, 1);
    std::vector<Change> changes;
    for (int i = 0; i < remote; ++i) {
      Frontiers deps = i == 0 ? Frontiers() : Frontiers(ID{2, i - 1});
      changes.push_back(
          set_change(doc.arena, ID{2, i}, static_cast<Lamport>(i), deps, (i * 104729) % kKeys));
    }
    auto r = bench::time_import_diff(state, *doc.oplog, std::move(changes));
    if (!r.ok()) state.SkipWithError("the calculation failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * remote);  // items: imported changes
}
BENCHMARK(BM_OnceImportOfRemoteChanges)->Arg(10'000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace quom

BENCHMARK_MAIN();
