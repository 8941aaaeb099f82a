// The meet search and the replay between two versions on a history of 10,000 changes from 50
// peers, where each change sees its own peer's last change and the newest changes of two random
// other peers, and edits one of 20 containers. The versions compared are the heads a hundred
// changes apart, as an import of a small batch sees them. On so interwoven a history a new change
// often depends on an operation below some head of the earlier version, so the walk follows that
// line down to its root and the search answers with no meet: the cost is that of a long walk.
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/common/interleaved_history.h"
#include "quom-internal/dag/find_common_ancestor.h"
#include "quom-internal/oplog/replay_iter.h"
#include "quom-internal/oplog/tests/replay_test_util.h"

namespace quom {
namespace {

constexpr int kChanges = 10'000;
constexpr PeerID kPeers = 50;
constexpr uint32_t kContainers = 20;

struct History {
  testing::ReplayHistory h;
  std::vector<Frontiers> versions;  // the heads after every hundredth change
  std::vector<VersionVector> vvs;   // and their version vectors

  History() {
    std::mt19937 rng(7);
    bench::interleaved_history(kChanges, kPeers, h.dag, rng, [&](const bench::GeneratedChange& g) {
      std::vector<ID> deps(g.deps.begin(), g.deps.end());
      h.add(testing::make_change(g.id, g.lamport, deps,
                                 {{testing::container(rng() % kContainers), size_t(g.len)}}));
      if (g.index % 100 == 99) versions.push_back(h.dag.frontiers());
    });
    for (const Frontiers& f : versions) vvs.push_back(h.vv(f));
  }
};

const History& history() {
  static const History* h = new History();
  return *h;
}

void BM_MeetOfVersionsAHundredChangesApart(benchmark::State& state) {
  const History& h = history();
  size_t i = 0;
  for (auto _ : state) {
    const size_t k = i++ % (h.versions.size() - 1);
    benchmark::DoNotOptimize(
        dag::try_find_meet_and_mode(h.h.dag, h.versions[k], h.versions[k + 1]));
  }
}
BENCHMARK(BM_MeetOfVersionsAHundredChangesApart);

void BM_ReplayVersionsAHundredChangesApart(benchmark::State& state) {
  const History& h = history();
  const ChangeLookup changes = h.h.changes.lookup();
  size_t i = 0;
  size_t items = 0;
  for (auto _ : state) {
    const size_t k = i++ % (h.versions.size() - 1);
    auto r = oplog::try_iter_from_replay_base_causally(h.h.dag, changes, h.vvs[k], h.versions[k],
                                                       h.vvs[k + 1], h.versions[k + 1]);
    while (auto item = r.value().iter.next()) {
      benchmark::DoNotOptimize(item->value().vv.borrow()->size());
      ++items;
    }
  }
  state.counters["items"] = benchmark::Counter(double(items), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ReplayVersionsAHundredChangesApart);

}  // namespace
}  // namespace quom

BENCHMARK_MAIN();
