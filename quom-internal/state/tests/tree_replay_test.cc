// A tree history of three peers recorded in an op log, replayed in (Lamport, peer) order into a
// tree state one op at a time as ImportGreaterUpdates diffs, against a naive Lamport-order model
// in which a move that would put a node under itself or its descendant loses.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "base/testing/result_matchers.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/state/container_wrapper.h"
#include "quom-internal/state/state.h"
#include "quom-internal/state/tests/state_test_util.h"
#include "quom-internal/state/tests/tree_test_util.h"
#include "quom-internal/state/tree_state.h"
#include "quom-internal/utils/kv_wrapper.h"
#include "quom-internal/utils/overloaded.h"

namespace quom {
namespace {
namespace tree_replay_test_local {

using ::quom::testing::IsOk;
using tree_test::bfs_dump;
using tree_test::dump;
using tree_test::expect_consistent;

constexpr PeerID kPeers[] = {1, 2, 3};

struct RecordedOp {
  PeerID peer;
  Counter counter;
  Lamport lamport;
  std::vector<ID> deps;
  std::shared_ptr<const TreeOp> op;
};

// Parent links of a tree, changed by ops in the order given, with the cycle rule.
struct ModelTree {
  std::map<TreeID, TreeParentId> parent;

  bool is_ancestor(TreeID anc, TreeParentId p) const {
    while (const TreeID* t = node_of(p)) {
      if (*t == anc) return true;
      p = parent.at(*t);
    }
    return false;
  }
  void apply(const TreeOp& op) {
    const TreeID target = op.target();
    const TreeParentId to = std::visit(
        Overloaded{[](const TreeOp::Create& c) { return tree_parent_of_op(c.parent); },
                   [](const TreeOp::Move& m) { return tree_parent_of_op(m.parent); },
                   [](const TreeOp::Delete&) { return TreeParentId(TreeParentId::Deleted{}); }},
        op.variant);
    if (parent.contains(target) && is_ancestor(target, to)) return;
    parent.insert_or_assign(target, to);
  }
};

struct TreeReplayTest : ::testing::Test {
  // Rounds of edits: in each round every peer makes a few ops on its own view, its first op
  // depending on every peer's last op of the round before. Round 1 creates two nodes; in round 2
  // two peers concurrently move each under the other.
  std::vector<RecordedOp> record(int rounds) {
    std::vector<RecordedOp> out;
    std::mt19937 rng(41);
    ModelTree synced;
    std::map<PeerID, Counter> next;
    std::vector<ID> frontier;
    Lamport base = 0;
    const TreeID x{1, 0}, y{1, 1};
    for (int round = 0; round < rounds; ++round) {
      std::vector<ID> round_end;
      Lamport round_max = base;
      std::vector<RecordedOp> round_ops;
      for (PeerID peer : kPeers) {
        ModelTree view = synced;
        std::vector<ID> deps = frontier;
        Lamport lamport = base;
        auto emit = [&](TreeOp::Variant v) {
          auto op = std::make_shared<const TreeOp>(TreeOp{std::move(v)});
          view.apply(*op);
          const Counter c = next[peer]++;
          round_ops.push_back({peer, c, lamport, deps, op});
          deps = {ID{peer, c}};
          round_max = std::max(round_max, lamport);
          ++lamport;
        };
        auto fresh = [&] { return TreeID{peer, next[peer]}; };
        auto position = [&] {
          return FractionalIndex::from_bytes({static_cast<uint8_t>(0x80 + rng() % 3)});
        };
        if (round == 0) {
          if (peer == 1) {
            emit(TreeOp::Create{fresh(), std::nullopt, position()});  // x
            emit(TreeOp::Create{fresh(), std::nullopt, position()});  // y
          }
        } else if (round == 1 && peer != 3) {
          if (peer == 1) emit(TreeOp::Move{x, y, position()});
          if (peer == 2) emit(TreeOp::Move{y, x, position()});
        } else {
          for (int k = 0; k < 4; ++k) {
            std::vector<TreeID> known;
            for (const auto& [id, p] : view.parent) known.push_back(id);
            const TreeID target = known[rng() % known.size()];
            switch (rng() % 5) {
              case 0:
                emit(TreeOp::Delete{target});
                break;
              case 1: {
                const std::optional<TreeID> under =
                    rng() % 2 ? std::optional<TreeID>(target) : std::nullopt;
                emit(TreeOp::Create{fresh(), under, position()});
                break;
              }
              default: {
                const TreeID under = known[rng() % known.size()];
                if (view.is_ancestor(target, under)) break;
                emit(TreeOp::Move{target, rng() % 4 == 0 ? std::optional<TreeID>() : under,
                                  position()});
              }
            }
          }
        }
        if (next[peer] > 0 && !(deps == frontier)) round_end.push_back(deps.front());
      }
      // Everyone sees everything before the next round: the model replays the round in
      // (Lamport, peer) order.
      std::vector<RecordedOp> sorted = round_ops;
      std::sort(sorted.begin(), sorted.end(), [](const RecordedOp& a, const RecordedOp& b) {
        return IdLp{a.peer, a.lamport} < IdLp{b.peer, b.lamport};
      });
      for (const RecordedOp& r : sorted) synced.apply(*r.op);
      out.insert(out.end(), round_ops.begin(), round_ops.end());
      // Every op of the round depends on the whole frontier before it, so the peers' last ops of
      // the round make up the new one.
      if (!round_end.empty()) {
        frontier = round_end;
        base = round_max + 1;
      }
    }
    model = synced;
    return out;
  }

  // Inserts `ops` into a fresh op log in the given order and replays its whole history.
  struct Replayed {
    Lamport lamport;
    PeerID peer;
    Counter counter;
    std::shared_ptr<const TreeOp> op;
  };
  std::vector<Replayed> replay(const std::vector<RecordedOp>& ops) {
    SharedArena arena;
    Configure config;
    OpLog oplog{arena, config};
    const ContainerIdx idx = arena.register_container(tree_id);
    for (const RecordedOp& r : ops) {
      Change c;
      c.id = ID{r.peer, r.counter};
      c.lamport = r.lamport;
      c.deps = Frontiers(r.deps);
      c.ops.push(Op{r.counter, idx, r.op});
      oplog.insert_new_change(std::move(c), false);
    }
    // Every node's meta map was registered by the op that created it, and every registered
    // container starts from an empty state of its kind.
    std::vector<ContainerID> registered = {tree_id};
    for (const RecordedOp& r : ops) {
      if (std::holds_alternative<TreeOp::Create>(r.op->variant)) {
        registered.push_back(ContainerID::new_normal(r.op->target().id(), ContainerType::Map));
      }
    }
    const SharedStyleConfig styles = std::make_shared<sync::RwLock<StyleConfigMap>>();
    for (const ContainerID& id : registered) {
      const std::optional<ContainerIdx> at = arena.id_to_idx(id);
      EXPECT_TRUE(at.has_value()) << to_string(id);
      if (!at) continue;
      const State s = create_state_(*at, styles, 1);
      EXPECT_EQ(s.kind(), id == tree_id ? StateKind::kTree : StateKind::kMap);
      EXPECT_TRUE(s.is_state_empty());
    }
    std::vector<Replayed> out;
    state_test::for_each_replayed_op(oplog, [&](const Change& c, const Op& op, Lamport lamport) {
      out.push_back(
          {lamport, c.id.peer, op.counter, std::make_shared<const TreeOp>(*op.content.as_tree())});
    });
    return out;
  }

  // Applies every replayed op as a one-item diff, in (Lamport, peer) order.
  TreeState apply(std::vector<Replayed> ops) {
    std::sort(ops.begin(), ops.end(), [](const Replayed& a, const Replayed& b) {
      return IdLp{a.peer, a.lamport} < IdLp{b.peer, b.lamport};
    });
    TreeState tree(ContainerIdx::from_index_and_type(0, ContainerType::Tree));
    auto doc = std::make_shared<QuomDocInner>();
    for (const Replayed& r : ops) {
      TreeDelta d{{tree_test::delta_item_of(*r.op, IdFull{r.peer, r.lamport, r.counter})}};
      EXPECT_THAT(tree.apply_diff(std::move(d), ApplyContext{doc, DiffMode::kImportGreaterUpdates}),
                  IsOk());
    }
    return tree;
  }

  ContainerID tree_id = ContainerID::new_root("tree", ContainerType::Tree);
  ModelTree model;
};

TEST_F(TreeReplayTest, AnyCausalOrderGivesTheLamportOrderModel) {
  const std::vector<RecordedOp> ops = record(40);
  ASSERT_GT(ops.size(), 200u);

  // The concurrent pair of moves: x under y wins by (Lamport, peer), so y stays at the root.
  ModelTree two_rounds;
  for (size_t i = 0; i < 4; ++i) two_rounds.apply(*ops[i].op);
  EXPECT_EQ(two_rounds.parent.at(TreeID{1, 0}), TreeParentId(TreeID{1, 1}));
  EXPECT_EQ(two_rounds.parent.at(TreeID{1, 1}), TreeParentId(TreeParentId::Root{}));

  // The same changes in another causal order: by Lamport timestamp, the last peer first.
  std::vector<RecordedOp> reversed = ops;
  std::sort(reversed.begin(), reversed.end(), [](const RecordedOp& a, const RecordedOp& b) {
    return a.lamport != b.lamport ? a.lamport < b.lamport : a.peer > b.peer;
  });

  std::vector<Replayed> replayed = replay(ops);
  ASSERT_EQ(replayed.size(), ops.size());
  const TreeState forward = apply(std::move(replayed));
  const TreeState backward = apply(replay(reversed));
  EXPECT_EQ(dump(forward), dump(backward));
  EXPECT_EQ(forward.get_value(), backward.get_value());
  expect_consistent(forward);

  ASSERT_EQ(forward.nodes().size(), model.parent.size());
  for (const auto& [id, parent] : model.parent) {
    SCOPED_TRACE(to_string(id));
    ASSERT_NE(forward.get_node(id), nullptr);
    EXPECT_EQ(forward.get_node(id)->parent, parent);
  }
}

// The replayed tree stored as a container entry, exported with its store, imported into a fresh
// store and decoded is the same tree; both copies then take the same local ops alike.
TEST_F(TreeReplayTest, StoredEntrySurvivesAStoreExportAndImport) {
  const std::vector<RecordedOp> ops = record(40);
  SharedArena arena;
  const ContainerIdx idx = arena.register_container(tree_id);
  ASSERT_EQ(idx, ContainerIdx::from_index_and_type(0, ContainerType::Tree));
  TreeState original = apply(replay(ops));
  const Bytes entry =
      ContainerWrapper::from_state(State(std::make_unique<TreeState>(apply(replay(ops)))), arena)
          .encode();

  KvWrapper kv = KvWrapper::new_mem();
  ASSERT_THAT(kv.insert(tree_id.to_bytes(), kv::SharedBytes(entry)), IsOk());
  const kv::SharedBytes exported = kv.export_all();
  KvWrapper fresh = KvWrapper::new_mem();
  ASSERT_TRUE(fresh.import(exported).ok());
  const std::optional<kv::SharedBytes> stored = fresh.get(tree_id.to_bytes());
  ASSERT_TRUE(stored.has_value());
  auto wrapper = ContainerWrapper::try_new_from_bytes(*stored);
  ASSERT_THAT(wrapper, IsOk());
  ASSERT_THAT(wrapper->decode_state(idx, StateDecodeContext{arena, {}, 1}), IsOk());
  TreeState& copy = *wrapper->state()->as<TreeState>();

  const auto expect_equal = [&] {
    EXPECT_EQ(copy.get_value(), original.get_value());
    EXPECT_EQ(debug_string(copy.to_diff({})), debug_string(original.to_diff({})));
    EXPECT_EQ(bfs_dump(copy), bfs_dump(original));
    expect_consistent(copy);
  };
  expect_equal();
  EXPECT_EQ(wrapper->encode(), entry);

  // Creates, moves (some refused as cycles) and deletes by a fourth peer, on both copies.
  std::mt19937 rng(9);
  Counter counter = 0;
  for (int i = 0; i < 300; ++i) {
    std::vector<TreeID> alive;
    for (const TreeNode& n : original.get_all_tree_nodes_under(TreeParentId::Root{})) {
      alive.push_back(n.id);
    }
    const auto pick = [&] { return alive[rng() % alive.size()]; };
    const FractionalIndex at =
        FractionalIndex::from_bytes({static_cast<uint8_t>(0x70 + rng() % 32)});
    TreeOp::Variant v = TreeOp::Create{TreeID{4, counter}, std::nullopt, at};
    if (!alive.empty()) {
      switch (rng() % 4) {
        case 0:
          v = TreeOp::Create{TreeID{4, counter}, pick(), at};
          break;
        case 1:
          v = TreeOp::Move{pick(), pick(), at};
          break;
        case 2:
          v = TreeOp::Delete{pick()};
          break;
      }
    }
    const auto op = std::make_shared<const TreeOp>(TreeOp{v});
    const RawOp raw = state_test::raw_op(idx, ID{4, counter}, 100000 + counter, op);
    const bool applied = original.apply_local_op(raw, state_test::unused_op()).ok();
    EXPECT_EQ(copy.apply_local_op(raw, state_test::unused_op()).ok(), applied);
    ++counter;
  }
  expect_equal();
  EXPECT_EQ(wrapper->encode(), ContainerWrapper::from_state(
                                   State(std::make_unique<TreeState>(std::move(original))), arena)
                                   .encode());
}

}  // namespace tree_replay_test_local
}  // namespace
}  // namespace quom
