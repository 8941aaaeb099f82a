// TreeOp and TreeParentId: the content of a movable-tree op, and where a tree node hangs. Only
// their shape is here; the tree state gives them their behaviour.
#pragma once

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

  friend bool operator==(const TreeParentId&, const TreeParentId&) = default;

  Variant variant;
};

// "Node(TreeID { peer: 1, counter: 2 })", "Root", "Deleted", "Unexist".
std::string debug_string(const TreeParentId& parent);

}  // namespace quom
