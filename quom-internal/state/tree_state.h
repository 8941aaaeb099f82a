// TreeState: the current state of one movable tree container. Every node hangs under a parent
// (a node, the root or the deleted root) at a fractional-index position among its siblings, and
// remembers the op that last moved it. Every change is a move: creating a node is its first
// move, deleting it a move under the deleted root, whose children stay under it and count as
// deleted through the ancestor walk.
//
//   TreeState tree(idx, peer);
//   tree.mov(a, TreeParentId::Root{}, op_id, position, /*with_check=*/true);   // create a
//   tree.mov(b, a, op_id2, position2, true);            // b under a
//   tree.mov(a, b, op_id3, position3, true);            // fails: CyclicMoveError
//   tree.is_node_deleted(b);                            // false
//   Diff d = tree.apply_diff_and_convert(delta, {doc, DiffMode::kImport});
//
// Children lists are NodeChildren (tree_children.h): logarithmic inserts, removals and index
// lookups for wide parents. The ancestor walks are bounded by the number of nodes, and every
// walk over the tree is iterative, so deep trees cannot exhaust the stack. It keeps the
// container-state contract of container_state.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "base/result.h"
#include "quom-common/container_id.h"
#include "quom-common/error.h"
#include "quom-common/id.h"
#include "quom-common/value.h"
#include "quom-internal/container/idx.h"
#include "quom-internal/container/tree/tree_op.h"
#include "quom-internal/container/tree/tree_parent.h"
#include "quom-internal/delta/tree_delta.h"
#include "quom-internal/state/container_state.h"
#include "quom-internal/state/tree_children.h"
#include "quom_fractional_index/chacha_rng.h"
#include "quom_fractional_index/fractional_index.h"

namespace quom {

// One node of the state.
struct TreeStateNode {
  TreeParentId parent;
  // Absent for a node deleted by a local op or placed by a diff item without position; such a
  // node is keyed among its siblings with the default position.
  std::optional<FractionalIndex> position;
  IdFull last_move_op;
};

// A node as the flat queries report it.
struct TreeNode {
  TreeID id;
  TreeParentId parent;
  FractionalIndex position;  // its key's position
  size_t index = 0;          // among its siblings
  IdFull last_move_op;
};

// A node with its whole subtree, as the nested query reports it. Releasing it releases the
// descendants from one work list instead of one call per level.
struct TreeNodeWithChildren {
  TreeID id;
  TreeParentId parent;
  FractionalIndex position;
  size_t index = 0;
  std::vector<TreeNodeWithChildren> children;  // in sibling order

  TreeNodeWithChildren(TreeID id, TreeParentId parent, FractionalIndex position, size_t index)
      : id(id), parent(parent), position(std::move(position)), index(index) {}
  TreeNodeWithChildren(TreeNodeWithChildren&&) noexcept = default;
  TreeNodeWithChildren& operator=(TreeNodeWithChildren&& other) noexcept;
  TreeNodeWithChildren(const TreeNodeWithChildren&) = delete;
  TreeNodeWithChildren& operator=(const TreeNodeWithChildren&) = delete;
  ~TreeNodeWithChildren();
};

class TreeState {
 public:
  using NodeTable = boost::unordered_flat_map<TreeID, TreeStateNode, std::hash<TreeID>>;
  using ChildrenTable =
      boost::unordered_flat_map<TreeParentId, NodeChildren, std::hash<TreeParentId>>;

  explicit TreeState(ContainerIdx idx, PeerID peer = 0);

  ContainerIdx idx() const { return idx_; }
  PeerID peer() const { return peer_; }
  const NodeTable& node_table() const { return nodes_; }
  // The record of `target`; null when unknown.
  const TreeStateNode* get_node(TreeID target) const;
  // The children of `parent`; null when it never received a child.
  const NodeChildren* children(const TreeParentId& parent) const;

  // ---- Positions
  // --------------------------------------------------------------------------------- Both 0 in a
  // new or decoded state; nothing changes them yet.
  uint8_t fractional_index_flag() const { return fractional_index_flag_; }
  uint8_t jitter() const { return jitter_; }
  // A position strictly between the bounds (open when absent), with `jitter()` random bytes from
  // the state's generator after it; with jitter 0 the generator is not touched. None when the
  // bounds leave no room.
  std::optional<FractionalIndex> generate_position(const std::optional<FractionalIndex>& lower,
                                                   const std::optional<FractionalIndex>& upper);

  // ---- Moves and queries
  // ------------------------------------------------------------------------- Moves (or creates)
  // `target` under `parent` at `position` (the default key when absent), recording `id` as its last
  // move. With checking, a parent node that is not in the table fails with
  // TreeNodeParentNotFound(parent), and a parent that is the target or one of its descendants with
  // CyclicMoveError; nothing changes then. Unchecked moves always succeed.
  Result<void, QuomError> mov(TreeID target, TreeParentId parent, IdFull id,
                              std::optional<FractionalIndex> position, bool with_check);
  // Whether `maybe_ancestor` is `node` itself or one of its ancestors; false when
  // `maybe_ancestor` is unknown. A parent cycle in the state stops the process.
  bool is_ancestor_of(TreeID maybe_ancestor, const TreeParentId& node) const;
  // None for an unknown node (also one met on the way up); otherwise whether the node or an
  // ancestor hangs under the deleted root.
  std::optional<bool> is_node_deleted(TreeID target) const;
  // The node's index among its siblings; none when it is unknown, hangs directly under the
  // deleted root, or its parent has no children entry.
  std::optional<size_t> get_index_by_tree_id(TreeID target) const;
  // Every node, deleted ones included, in the table's order.
  std::vector<TreeID> nodes() const;
  // Every node below `parent`, breadth-first, each parent's children in sibling order.
  std::vector<TreeNode> get_all_tree_nodes_under(const TreeParentId& parent) const;
  // The nodes directly below `parent` in sibling order, each with its subtree nested.
  std::vector<TreeNodeWithChildren> get_all_hierarchy_nodes_under(const TreeParentId& parent) const;
  // Appends the nodes below `parent` to `out`: each parent's children together in sibling order,
  // the parents expanded depth-first, first child first (the snapshot encoder's order).
  void _bfs_all_nodes(const TreeParentId& parent, std::vector<TreeNode>& out) const;
  // Appends `target` as the last child of `parent` and records it (snapshot decoding).
  // REQUIRES: `position` and `id` sort after the parent's last child (stops the process).
  void _init_push_tree_node_in_order(TreeID target, TreeParentId parent, IdFull id,
                                     FractionalIndex position);

  // ---- The container-state contract (container_state.h)
  // ------------------------------------------ Applies a Tree diff; a diff of another kind is
  // ignored. In Import, ImportGreaterUpdates and Linear modes creates and moves are checked and a
  // refused one is skipped, as is a move, delete or move-in-delete of a node the state does not
  // hold; Checkout applies every item unchecked.
  Result<void, QuomError> apply_diff(InternalDiff diff, const ApplyContext& ctx);
  // Every diff fits a tree.
  Result<void, QuomError> validate_diff(const InternalDiff& diff) const;
  // REQUIRES: a tree op (stops the process otherwise). A refused create or move fails with
  // QuomError::TreeError and changes nothing.
  Result<void, QuomError> apply_local_op(const RawOp& raw, const Op& op);
  // Whether the node of that meta map is held and alive. REQUIRES: a normal id.
  bool contains_child(const ContainerID& id) const;
  // The node, as Index::Node, when it is held and alive. REQUIRES: a normal id.
  std::optional<Index> get_child_index(const ContainerID& id) const;
  // The meta maps of every node, deleted ones included, in the table's order.
  std::vector<ContainerID> get_child_containers() const;
  // As apply_diff, reporting the visible creations, moves and deletions with indexes; a diff of
  // another kind gives an empty tree diff.
  Diff apply_diff_and_convert(InternalDiff diff, const ApplyContext& ctx);
  // A Create for every live node, breadth-first.
  Diff to_diff(const std::weak_ptr<QuomDocInner>& doc) const;
  // One map per node under the root in sibling order, with "id", "parent", "meta", "index",
  // "fractional_index" and "children".
  QuomValue get_value() const;
  // No nodes at all; deleted nodes count.
  bool is_state_empty() const { return nodes_.empty(); }

 private:
  // A node of a flat breadth-first listing, with the range of its children in that listing.
  struct FlatNode {
    TreeNode node;
    size_t children_begin = 0;
    size_t children_end = 0;
  };

  std::vector<FlatNode> flat_nodes_under(const TreeParentId& parent) const;
  // Removes `target` from the table and from its parent's children; false when unknown.
  bool remove_node(TreeID target);
  // Whether `target` is held and not deleted.
  bool is_alive(TreeID target) const { return is_node_deleted(target) == std::optional(false); }
  // REQUIRES: the node is held and not directly under the deleted root (stops the process).
  size_t index_of_known(TreeID target) const;
  // Applies one item; with `out`, reports it as the event of apply_diff_and_convert does.
  void apply_item(TreeDeltaItem& item, DiffMode mode, TreeDiff* out);
  void apply_placement(TreeDeltaItem& item, const TreeParentId& parent,
                       const FractionalIndex& position, DiffMode mode, TreeDiff* out);
  // Reports a Create for every descendant of a node that came back alive.
  void push_subtree_creates(TreeID node, TreeDiff& out) const;

  ContainerIdx idx_;
  PeerID peer_;
  uint8_t fractional_index_flag_ = 0;
  uint8_t jitter_ = 0;
  ChaCha12Rng rng_;
  NodeTable nodes_;
  ChildrenTable children_;
};

static_assert(ContainerState<TreeState>);

}  // namespace quom
