// TreeOp and TreeParentId: the content of a movable-tree op, and where a tree node hangs. Only
// their shape is here; the tree state gives them their behaviour.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "quom-common/id.h"
#include "quom_fractional_index/fractional_index.h"

namespace quom {

// Held shared and immutable (`std::shared_ptr<const TreeOp>`) by the ops that carry it.
struct TreeOp {
  // Create, Move, Delete, in this order.
  struct Create {
    TreeID target;
    std::optional<TreeID> parent;  // none: at the root level
    FractionalIndex position;
  };
  struct Move {
    TreeID target;
    std::optional<TreeID> parent;
    FractionalIndex position;
  };
  struct Delete {
    TreeID target;
  };
  using Variant = std::variant<Create, Move, Delete>;

  TreeID target() const {
    return std::visit([](const auto& op) { return op.target; }, variant);
  }

  Variant variant;
};

// "Create { target: TreeID { ... }, parent: None, position: ... }" and the like.
std::string debug_string(const TreeOp& op);

// The reserved node id that stands for the deleted root: an op moving a node under it deletes
// the node. No peer may use the largest peer id, so no real node has this id.
inline constexpr TreeID kDeletedTreeRoot{kPeerIdMax, std::numeric_limits<Counter>::max()};

// The parent of a tree node: a node, the root, the deleted root, or none yet.
struct TreeParentId {
  struct Root {
    friend bool operator==(Root, Root) { return true; }
  };
  struct Deleted {
    friend bool operator==(Deleted, Deleted) { return true; }
  };
  struct Unexist {
    friend bool operator==(Unexist, Unexist) { return true; }
  };
  // Node, Root, Deleted, Unexist, in this order.
  using Variant = std::variant<TreeID, Root, Deleted, Unexist>;

  TreeParentId(TreeID node) : variant(node) {}
  TreeParentId(Root r) : variant(r) {}
  TreeParentId(Deleted d) : variant(d) {}
  TreeParentId(Unexist u) : variant(u) {}

  // The parent an op names: none is the root, kDeletedTreeRoot the deleted root, any other id
  // that node.
  static TreeParentId from_op_parent(const std::optional<TreeID>& parent) {
    if (!parent) return Root{};
    if (*parent == kDeletedTreeRoot) return Deleted{};
    return *parent;
  }

  const TreeID* as_node() const { return std::get_if<TreeID>(&variant); }
  bool is_root() const { return std::holds_alternative<Root>(variant); }
  bool is_deleted() const { return std::holds_alternative<Deleted>(variant); }

  friend bool operator==(const TreeParentId&, const TreeParentId&) = default;

  Variant variant;
};

// "Node(TreeID { peer: 1, counter: 2 })", "Root", "Deleted", "Unexist".
std::string debug_string(const TreeParentId& parent);

}  // namespace quom

// A node hashes by its id, the other variants by their tag alone.
template <>
struct std::hash<quom::TreeParentId> {
  size_t operator()(const quom::TreeParentId& p) const {
    if (const quom::TreeID* node = p.as_node()) return std::hash<quom::TreeID>{}(*node);
    return quom::hash_values(p.variant.index());
  }
};
