// Helpers of the tree-state tests: short names for ids and positions, the diff item of a tree op,
// a comparable dump of a state, and a consistency check of its two tables.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "quom-internal/container/tree/tree_parent.h"
#include "quom-internal/state/tree_state.h"
#include "quom-internal/utils/overloaded.h"

namespace quom {

inline void PrintTo(const TreeParentId& p, std::ostream* os) {
  *os << debug_string(p);
}

}  // namespace quom

namespace quom::tree_test {

constexpr PeerID kPeer = 7;

inline TreeID node(Counter c, PeerID peer = kPeer) {
  return TreeID{peer, c};
}

inline IdFull move_id(Lamport lamport, PeerID peer = kPeer, Counter counter = 0) {
  return IdFull{peer, lamport, counter};
}

inline FractionalIndex pos(std::initializer_list<uint8_t> bytes) {
  return FractionalIndex::from_bytes(Bytes(bytes));
}

// The diff item that applies `op` (full id `id`) on its own: a create or move to the op's parent
// and position, a delete to the deleted root.
inline TreeDeltaItem delta_item_of(const TreeOp& op, const IdFull& id) {
  TreeInternalDiff action = std::visit(
      Overloaded{[](const TreeOp::Create& c) -> TreeInternalDiff {
                   return TreeInternalDiff::Create{tree_parent_of_op(c.parent), c.position};
                 },
                 [](const TreeOp::Move& m) -> TreeInternalDiff {
                   return TreeInternalDiff::Move{tree_parent_of_op(m.parent), m.position};
                 },
                 [](const TreeOp::Delete&) -> TreeInternalDiff {
                   return TreeInternalDiff::Delete{TreeParentId::Deleted{}, std::nullopt};
                 }},
      op.variant);
  return TreeDeltaItem{op.target(), std::move(action), id};
}

// Every node with its parent, stored position, last move and index, sorted by id: equal for two
// states that hold the same tree.
inline std::string dump(const TreeState& t) {
  std::vector<TreeID> ids = t.nodes();
  std::sort(ids.begin(), ids.end());
  std::string out;
  for (TreeID id : ids) {
    const TreeStateNode& n = *t.get_node(id);
    const std::optional<size_t> index = t.get_index_by_tree_id(id);
    out += to_string(id) + " " + debug_string(n.parent) + " " +
           (n.position ? n.position->debug_string() : "-") + " " + debug_string(n.last_move_op) +
           " #" + (index ? std::to_string(*index) : "-") + "\n";
  }
  return out;
}

// The snapshot encoder's walk, live nodes then deleted ones, with each node's parent, key
// position, index and last move: equal for two states that hold the same tree in the same
// sibling order, whether a deleted node kept its stored position or not.
inline std::string bfs_dump(const TreeState& t) {
  std::vector<TreeNode> nodes;
  t._bfs_all_nodes(TreeParentId::Root{}, nodes);
  t._bfs_all_nodes(TreeParentId::Deleted{}, nodes);
  std::string out;
  for (const TreeNode& n : nodes) {
    out += to_string(n.id) + " " + debug_string(n.parent) + " " + n.position.debug_string() + " #" +
           std::to_string(n.index) + " " + debug_string(n.last_move_op) + "\n";
  }
  return out;
}

// Every node is listed once, under its own parent; every children list is in key order and no
// list holds a stranger.
inline void expect_consistent(const TreeState& t) {
  size_t listed = 0;
  std::vector<TreeParentId> parents = {TreeParentId::Root{}, TreeParentId::Deleted{}};
  for (TreeID id : t.nodes()) parents.emplace_back(id);
  for (const TreeParentId& p : parents) {
    const NodeChildren* kids = t.children(p);
    if (kids == nullptr) continue;
    const NodePosition* prev = nullptr;
    size_t i = 0;
    kids->for_each([&](const TreeChild& c) {
      const TreeStateNode* n = t.get_node(c.id);
      ASSERT_NE(n, nullptr) << to_string(c.id);
      EXPECT_EQ(n->parent, p) << to_string(c.id);
      EXPECT_EQ(kids->get_index(c.id), i) << to_string(c.id);
      if (prev != nullptr) {
        EXPECT_LT(*prev, c.pos);
      }
      prev = &c.pos;
      ++i;
    });
    EXPECT_EQ(kids->size(), i);
    listed += i;
  }
  EXPECT_EQ(listed, t.node_table().size());
}

}  // namespace quom::tree_test
