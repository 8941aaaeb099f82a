// Index: where a child container sits inside its parent: a map key, a position in a list or
// movable list (visible positions), or a tree node (whose metadata map is the child).
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <variant>

#include "quom-common/id.h"
#include "quom-common/internal_string.h"

namespace quom {

struct Index {
  // Key, Seq, Node, in this order.
  using Variant = std::variant<InternalString, size_t, TreeID>;

  Index(InternalString key) : variant(std::move(key)) {}
  Index(size_t seq) : variant(seq) {}
  Index(TreeID node) : variant(node) {}

  const InternalString* as_key() const { return std::get_if<InternalString>(&variant); }
  const size_t* as_seq() const { return std::get_if<size_t>(&variant); }
  const TreeID* as_node() const { return std::get_if<TreeID>(&variant); }

  friend bool operator==(const Index&, const Index&) = default;

  Variant variant;
};

// Key("k"), Seq(3), Node(7@1).
std::string debug_string(const Index& index);
std::ostream& operator<<(std::ostream& os, const Index& index);

}  // namespace quom
