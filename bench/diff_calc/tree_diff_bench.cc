// The tree diff on a tree of 10,000 nodes moved concurrently by three peers: in each round every
// peer moves one node on the version all three last shared, then the next round sees all three
// moves. Checkouts go back and forth between two versions 1,000 moves apart (the last 1,000 of
// 10,000 moves), through a kept calculator; the first checkout builds the op log's tree history
// and cache and is not timed.
//
//   BM_KeptTreeCheckoutBackAndForth   the whole calculation of one checkout (replay + tree diff)
//   BM_TreeDiffBackAndForth           TreeDiffCalculator::diff alone
//   BM_ChildrenCacheOfAllNodes        filing all 10,000 nodes under their parents, which a diff
//                                     does only when it recreates a subtree
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/diff_calc/calc_timing.h"
#include "quom-internal/diff_calc/diff_calculator.h"
#include "quom-internal/diff_calc/tree_diff_calculator.h"
#include "quom-internal/history_cache/tree_parent_to_children_cache.h"
#include "quom-internal/oplog/oplog.h"

namespace quom {
namespace {

constexpr int kNodes = 10'000;
constexpr int kMoves = 10'000;
constexpr int kApart = 1'000;
constexpr PeerID kPeers = 3;

struct Doc {
  SharedArena arena;
  std::unique_ptr<OpLog> oplog = std::make_unique<OpLog>(arena, Configure());
  ContainerIdx tree = arena.register_container(ContainerID::new_root("t", ContainerType::Tree));
  std::vector<TreeID> nodes;
  std::mt19937 rng{7};
  VersionVector v1, v2;
  Frontiers f1, f2;

  FractionalIndex position() {
    return FractionalIndex::from_bytes({static_cast<uint8_t>(0x40 + rng() % 0x80)});
  }
  // One change of `peer` on `deps` holding `ops`, timed by its deps.
  void add(PeerID peer, const Frontiers& deps, const std::vector<TreeOp>& ops) {
    Change c;
    c.id = ID{peer, oplog->dag().vv().get(peer)};
    c.deps = deps;
    for (const ID& d : deps) {
      c.lamport = std::max(c.lamport, *oplog->dag().try_get_lamport(d).value() + 1);
    }
    Counter counter = c.id.counter;
    for (const TreeOp& op : ops)
      c.ops.push(Op{counter++, tree, std::make_shared<const TreeOp>(op)});
    oplog->insert_new_change(std::move(c), false);
  }
  // A move of a random node under one made before it (or the root): no cycles by construction.
  TreeOp random_move() {
    const size_t i = 1 + rng() % (nodes.size() - 1);
    std::optional<TreeID> parent;
    if (rng() % 10 != 0) parent = nodes[rng() % i];
    return TreeOp{TreeOp::Move{nodes[i], parent, position()}};
  }

  Doc() {
    // Peer 1 creates the nodes, 100 per change, each under an earlier node or the root.
    for (int start = 0; start < kNodes; start += 100) {
      std::vector<TreeOp> ops;
      for (int k = 0; k < 100; ++k) {
        const TreeID node{1, start + k};
        std::optional<TreeID> parent;
        if (!nodes.empty() && rng() % 4 != 0) parent = nodes[rng() % nodes.size()];
        ops.push_back(TreeOp{TreeOp::Create{node, parent, position()}});
        nodes.push_back(node);
      }
      add(1, oplog->dag().frontiers(), ops);
    }
    for (int done = 0; done < kMoves;) {
      const Frontiers shared = oplog->dag().frontiers();
      for (PeerID peer = 1; peer <= kPeers && done < kMoves; ++peer) {
        add(peer, shared, {random_move()});
        if (++done == kMoves - kApart) {
          v1 = oplog->dag().vv();
          f1 = oplog->dag().frontiers();
        }
      }
    }
    v2 = oplog->dag().vv();
    f2 = oplog->dag().frontiers();
  }
};

const Doc& doc() {
  static const Doc d;
  return d;
}

void BM_KeptTreeCheckoutBackAndForth(benchmark::State& state) {
  const Doc& d = doc();
  const size_t items = bench::time_kept_checkouts(
      state, *d.oplog, {d.v1, d.f1}, {d.v2, d.f2}, [](const DiffCalcResult& r) {
        size_t n = 0;
        for (const InternalContainerDiff& rec : r.diffs) {
          if (const InternalDiff* diff = rec.diff.as_internal()) {
            if (const TreeDelta* t = diff->get_if<TreeDelta>()) n += t->diff.size();
          }
        }
        return n;
      });
  state.counters["tree_items"] =
      benchmark::Counter(double(items) / 2, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_KeptTreeCheckoutBackAndForth)->Unit(benchmark::kMillisecond);

void BM_TreeDiffBackAndForth(benchmark::State& state) {
  const Doc& d = doc();
  const DiffCalcVersionInfo forth{d.v1, d.v2, d.f1, d.f2, d.v1, false};
  const DiffCalcVersionInfo back{d.v2, d.v1, d.f2, d.f1, d.v2, false};
  const TreeDiffCalculator calc(d.tree);
  if (!calc.diff(*d.oplog, back).ok()) state.SkipWithError("the diff failed");
  for (auto _ : state) {
    auto a = calc.diff(*d.oplog, forth);
    auto b = calc.diff(*d.oplog, back);
    if (!a.ok() || !b.ok()) {
      state.SkipWithError("the diff failed");
      break;
    }
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
  }
  state.SetItemsProcessed(state.iterations() * 2);  // items: checkouts
}
BENCHMARK(BM_TreeDiffBackAndForth)->Unit(benchmark::kMillisecond);

void BM_ChildrenCacheOfAllNodes(benchmark::State& state) {
  const Doc& d = doc();
  const DiffCalcVersionInfo back{d.v2, d.v1, d.f2, d.f1, d.v2, false};
  if (!TreeDiffCalculator(d.tree).diff(*d.oplog, back).ok()) state.SkipWithError("the diff failed");
  auto history = d.oplog->history_cache().lock();
  auto cache = history->import()->at(d.tree).tree_diff_cache.lock();
  for (auto _ : state) {
    TreeParentToChildrenCache children(*cache);
    benchmark::DoNotOptimize(children);
  }
}
BENCHMARK(BM_ChildrenCacheOfAllNodes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quom

BENCHMARK_MAIN();
