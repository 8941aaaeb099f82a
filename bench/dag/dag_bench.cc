// Version vector <-> frontiers conversion on a history of 10,000 changes from 50 peers, where each
// change sees its own peer's last change and the newest changes of two random other peers.
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/common/interleaved_history.h"
#include "quom-internal/dag/app_dag.h"

namespace quom {
namespace {

constexpr int kChanges = 10'000;
constexpr PeerID kPeers = 50;

struct History {
  MemDagNodeStore store;
  AppDag dag{store.source()};
  std::vector<Frontiers> versions;  // the heads after each change
  std::vector<VersionVector> vvs;   // and their version vectors

  History() {
    std::mt19937 rng(7);
    std::vector<std::vector<DagChange>> per_peer(kPeers);
    bench::interleaved_history(kChanges, kPeers, dag, rng, [&](const bench::GeneratedChange& g) {
      DagChange c{g.id, g.lamport, g.deps, g.len};
      dag.handle_new_change(c, false);
      per_peer[g.id.peer - 1].push_back(c);
      if (g.index % 100 == 99) versions.push_back(dag.frontiers());
    });
    for (const auto& changes : per_peer) {
      for (size_t i = 0; i < changes.size(); i += 8) {
        store.push_block({changes.begin() + i, changes.begin() + std::min(i + 8, changes.size())});
      }
    }
    for (const Frontiers& f : versions) vvs.push_back(*dag.try_frontiers_to_vv(f).value());
  }
};

const History& history() {
  static const History* h = new History();
  return *h;
}

void BM_FrontiersToVv(benchmark::State& state) {
  const History& h = history();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(h.dag.try_frontiers_to_vv(h.versions[i++ % h.versions.size()]));
  }
}
BENCHMARK(BM_FrontiersToVv);

void BM_VvToFrontiers(benchmark::State& state) {
  const History& h = history();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(h.dag.try_vv_to_frontiers(h.vvs[i++ % h.vvs.size()]));
  }
}
BENCHMARK(BM_VvToFrontiers);

// The first conversion after a snapshot: every node is loaded and its version vector computed.
void BM_FrontiersToVvAfterSnapshot(benchmark::State& state) {
  const History& h = history();
  for (auto _ : state) {
    state.PauseTiming();
    auto lazy = std::make_unique<AppDag>(h.store.source());
    (void)lazy->set_snapshot_version(h.dag.vv(), h.dag.frontiers(), std::nullopt);
    state.ResumeTiming();
    benchmark::DoNotOptimize(lazy->try_frontiers_to_vv(h.dag.frontiers()));
    state.PauseTiming();
    lazy.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FrontiersToVvAfterSnapshot)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quom

BENCHMARK_MAIN();
