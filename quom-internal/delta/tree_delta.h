// Tree deltas. TreeDiff is the form events carry: per node, where it was created, moved or
// deleted, with child indexes. TreeDelta is the form the tree state applies, with positions and
// the id of the move op that took effect.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "quom-common/id.h"
#include "quom-internal/container/tree/tree_op.h"
#include "quom_fractional_index/fractional_index.h"

namespace quom {

struct TreeExternalDiff {
  struct Create {
    TreeParentId parent;
    size_t index = 0;  // among the parent's children
    FractionalIndex position;
  };
  struct Move {
    TreeParentId parent;
    size_t index = 0;
    FractionalIndex position;
    TreeParentId old_parent;
    size_t old_index = 0;
  };
  struct Delete {
    TreeParentId old_parent;
    size_t old_index = 0;
  };
  // Create, Move, Delete, in this order.
  using Variant = std::variant<Create, Move, Delete>;

  TreeExternalDiff(Create c) : variant(std::move(c)) {}
  TreeExternalDiff(Move m) : variant(std::move(m)) {}
  TreeExternalDiff(Delete d) : variant(std::move(d)) {}

  Variant variant;
};

struct TreeDiffItem {
  TreeID target;
  TreeExternalDiff action;
};

struct TreeDiff {
  std::vector<TreeDiffItem> diff;

  // This diff's items, then the later diff's, in order; nothing merged or removed.
  TreeDiff compose(TreeDiff later) &&;
};

struct TreeInternalDiff {
  struct Create {
    TreeParentId parent;
    FractionalIndex position;
  };
  struct UnCreate {};
  struct Move {
    TreeParentId parent;
    FractionalIndex position;
  };
  struct Delete {
    TreeParentId parent;
    std::optional<FractionalIndex> position;
  };
  struct MoveInDelete {
    TreeParentId parent;
    std::optional<FractionalIndex> position;
  };
  // Create, UnCreate, Move, Delete, MoveInDelete, in this order.
  using Variant = std::variant<Create, UnCreate, Move, Delete, MoveInDelete>;

  TreeInternalDiff(Create c) : variant(std::move(c)) {}
  TreeInternalDiff(UnCreate u) : variant(u) {}
  TreeInternalDiff(Move m) : variant(std::move(m)) {}
  TreeInternalDiff(Delete d) : variant(std::move(d)) {}
  TreeInternalDiff(MoveInDelete m) : variant(std::move(m)) {}

  Variant variant;
};

struct TreeDeltaItem {
  TreeID target;
  TreeInternalDiff action;
  IdFull last_effective_move_op_id;
};

struct TreeDelta {
  std::vector<TreeDeltaItem> diff;
};

// "TreeDiffItem { target: TreeID { ... }, action: Create { parent: Root, index: 0, position: ... }
// }" and "TreeDeltaItem { target: ..., action: ..., last_effective_move_op_id: IdFull { ... } }";
// the lists as "TreeDiff { diff: [...] }" and "TreeDelta { diff: [...] }".
std::string debug_string(const TreeExternalDiff& action);
std::string debug_string(const TreeDiffItem& item);
std::string debug_string(const TreeDiff& diff);
std::string debug_string(const TreeInternalDiff& action);
std::string debug_string(const TreeDeltaItem& item);
std::string debug_string(const TreeDelta& delta);
std::ostream& operator<<(std::ostream& os, const TreeDiff& diff);
std::ostream& operator<<(std::ostream& os, const TreeDelta& delta);

}  // namespace quom
