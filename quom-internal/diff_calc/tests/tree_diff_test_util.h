// Helpers of the tree diff tests: an op log of one tree container whose changes are timed by
// their deps, the tree diff between two of its versions, and a plain model of the tree at a
// version, replayed in Lamport order with the rule the calculator keeps.
#pragma once

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/panic.h"
#include "base/testing/result_matchers.h"
#include "quom-internal/container/tree/tree_parent.h"
#include "quom-internal/diff_calc/tests/calc_test_util.h"
#include "quom-internal/diff_calc/tree_diff_calculator.h"
#include "quom-internal/history_cache/tree_cache_for_diff.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/state/tree_state.h"

namespace quom::tree_diff_test {

inline FractionalIndex pos(uint8_t byte) {
  return FractionalIndex::from_bytes({byte});
}

// Where a node hangs in a tree state or the model.
struct Placed {
  TreeParentId parent;
  std::optional<FractionalIndex> position;
  IdFull last_move;
  friend bool operator==(const Placed&, const Placed&) = default;
};
using Placement = std::map<TreeID, Placed>;

inline std::string debug_string(const Placement& p) {
  std::string out;
  for (const auto& [node, placed] : p) {
    out += to_string(node) + " -> " + quom::debug_string(placed.parent) + " at " +
           (placed.position ? placed.position->debug_string() : "none") + " by " +
           quom::debug_string(placed.last_move) + "\n";
  }
  return out;
}

inline Placement placement_of(const TreeState& state) {
  Placement out;
  for (const auto& [node, n] : state.node_table())
    out.emplace(node, Placed{n.parent, n.position, n.last_move_op});
  return out;
}

// One tree op of the history with its full id.
struct TimedOp {
  IdFull id;
  TreeOp op;
};

// The tree of the ops `vv` holds, replayed in Lamport order (ties by peer): an op takes effect
// when it creates its node or moves an existing one, names an existing parent (or the root or
// the deleted root), and does not put the node under itself or one of its descendants.
inline Placement model_at(const std::vector<TimedOp>& ops, const VersionVector& vv) {
  std::vector<const TimedOp*> sorted;
  for (const TimedOp& t : ops) {
    if (vv.includes_id(t.id.id())) sorted.push_back(&t);
  }
  std::sort(sorted.begin(), sorted.end(),
            [](const TimedOp* a, const TimedOp* b) { return a->id.idlp() < b->id.idlp(); });
  Placement out;
  for (const TimedOp* t : sorted) {
    const TreeID target = t->op.target();
    const TreeParentId parent = parent_given_by(t->op);
    const bool creates =
        std::holds_alternative<TreeOp::Create>(t->op.variant) && target.id() == t->id.id();
    if (!creates && !out.contains(target)) continue;
    bool cycle = false;
    for (TreeParentId at = parent; const TreeID* node = node_of(at);) {
      if (*node == target || !out.contains(*node)) {
        cycle = true;
        break;
      }
      at = out.at(*node).parent;
    }
    if (cycle) continue;
    out.insert_or_assign(target, Placed{parent, position_given_by(t->op), t->id});
  }
  return out;
}

// A tree state holding exactly `p`.
inline TreeState state_of(ContainerIdx idx, const Placement& p) {
  TreeState state(idx);
  for (const auto& [node, placed] : p) {
    (void)state.mov(node, placed.parent, placed.last_move, placed.position, /*with_check=*/false);
  }
  return state;
}

// An op log of one root tree container, "t".
struct TreeHistory : calc_test::CalcHistory {
  ContainerIdx tree = arena.register_container(ContainerID::new_root("t", ContainerType::Tree));
  std::vector<TimedOp> ops;
  std::vector<Change> changes;  // as added, in causal order

  // Adds a change of `peer` on `deps` (the current heads when none) holding `tree_ops` (each
  // given the id it will have) and returns the id of its first op.
  ID add(PeerID peer, const std::vector<TreeOp>& tree_ops,
         std::optional<Frontiers> deps = std::nullopt) {
    Change c = calc_test::next_change(oplog, peer, deps ? *deps : oplog.dag().frontiers());
    Counter counter = c.id.counter;
    for (const TreeOp& op : tree_ops) {
      ops.push_back(TimedOp{
          IdFull{peer, c.lamport + static_cast<Lamport>(counter - c.id.counter), counter}, op});
      c.ops.push(Op{counter++, tree, std::make_shared<const TreeOp>(op)});
    }
    const ID first = c.id;
    changes.push_back(c);
    oplog.insert_new_change(std::move(c), false);
    return first;
  }
  // The node the next op of `peer` creates.
  TreeID next_node(PeerID peer) const { return TreeID{peer, oplog.dag().vv().get(peer)}; }
  TreeID create(PeerID peer, std::optional<TreeID> parent, FractionalIndex position,
                std::optional<Frontiers> deps = std::nullopt) {
    const TreeID node = next_node(peer);
    add(peer, {TreeOp{TreeOp::Create{node, parent, std::move(position)}}}, std::move(deps));
    return node;
  }
  ID move(PeerID peer, TreeID node, std::optional<TreeID> parent, FractionalIndex position,
          std::optional<Frontiers> deps = std::nullopt) {
    return add(peer, {TreeOp{TreeOp::Move{node, parent, std::move(position)}}}, std::move(deps));
  }
  ID del(PeerID peer, TreeID node, std::optional<Frontiers> deps = std::nullopt) {
    return add(peer, {TreeOp{TreeOp::Delete{node}}}, std::move(deps));
  }

  // The tree diff from `from` to `to` through the container's cache.
  Result<std::vector<TreeDeltaItem>, QuomError> tree_diff(const VersionVector& from,
                                                          const VersionVector& to) const {
    const Frontiers from_f = frontiers_of(from), to_f = frontiers_of(to);
    const DiffCalcVersionInfo info{from, to, from_f, to_f, from, false};
    return TreeDiffCalculator(tree).diff(oplog, info);
  }
  // The container's diff cache, locked.
  template <class Fn>
  void with_cache(Fn&& fn) const {
    auto history = oplog.history_cache().lock();
    QUOM_CHECK(history->import() != nullptr);
    fn(*history->import()->at(tree).tree_diff_cache.lock());
  }
  Placement model(const VersionVector& vv) const { return model_at(ops, vv); }
};

// The items as their debug forms, for readable comparisons.
inline std::vector<std::string> forms(const std::vector<TreeDeltaItem>& items) {
  std::vector<std::string> out;
  for (const TreeDeltaItem& item : items) out.push_back(quom::debug_string(item));
  return out;
}

// A document of its own over an op log of its own, holding one root tree "t".
struct Replica : calc_test::CalcHistory {
  std::shared_ptr<QuomDocInner> doc = [this] {
    auto d = std::make_shared<QuomDocInner>();
    d->arena = arena;
    return d;
  }();
  DocState state{arena, config, std::make_shared<std::atomic<PeerID>>(9), doc};
  ContainerIdx tree = arena.register_container(ContainerID::new_root("t", ContainerType::Tree));

  // The diff from the state's version to `to`, through `calc`, applied to the state.
  // The tree's record goes to `tree_records` too, when given.
  void move_to(DiffCalculator& calc, const VersionVector& from, const VersionVector& to,
               std::vector<InternalContainerDiff>* tree_records = nullptr) {
    Result<DiffCalcResult, QuomError> r = diff(calc, from, to);
    ASSERT_THAT(r, ::quom::testing::IsOk());
    if (tree_records != nullptr) {
      for (const InternalContainerDiff& d : r.value().diffs) {
        if (d.idx == tree) tree_records->push_back(d);
      }
    }
    ASSERT_THAT(state.apply_diff(InternalDocDiff{InternalString(""), EventTriggerKind::kImport,
                                                 std::move(r.value().diffs), frontiers_of(to)},
                                 r.value().mode),
                ::quom::testing::IsOk());
  }
  // The changes, with their ops in this replica's arena.
  std::vector<Change> own(std::vector<Change> changes) const {
    for (Change& c : changes) {
      RleVec<Op> ops;
      for (Op op : c.ops) {
        op.container = tree;
        ops.push(std::move(op));
      }
      c.ops = std::move(ops);
    }
    return changes;
  }
  Placement tree_now() {
    const TreeState* s = state.store.get_or_create_imm(tree).as<TreeState>();
    QUOM_CHECK(s != nullptr);
    return placement_of(*s);
  }
};

}  // namespace quom::tree_diff_test
