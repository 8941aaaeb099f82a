// What the tree state and its callers need around TreeParentId: the deleted root's reserved id,
// the parent an op names, tag tests, a hash, and the text form of a TreeID.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <variant>

#include "quom-common/hash.h"
#include "quom-common/id.h"
#include "quom-internal/container/tree/tree_op.h"

namespace quom {

// The reserved node id that stands for the deleted root: an op moving a node under it deletes
// the node. No peer may take the largest peer id, so no real node has this id.
inline constexpr TreeID kDeletedTreeRoot{kPeerIdMax, std::numeric_limits<Counter>::max()};

// The parent an op names: none is the root, kDeletedTreeRoot the deleted root, any other id that
// node.
inline TreeParentId tree_parent_of_op(const std::optional<TreeID>& parent) {
  if (!parent) return TreeParentId::Root{};
  if (*parent == kDeletedTreeRoot) return TreeParentId::Deleted{};
  return *parent;
}

// The node of a Node parent; null for the other variants.
inline const TreeID* node_of(const TreeParentId& p) {
  return std::get_if<TreeID>(&p.variant);
}
inline bool is_root(const TreeParentId& p) {
  return std::holds_alternative<TreeParentId::Root>(p.variant);
}
inline bool is_deleted(const TreeParentId& p) {
  return std::holds_alternative<TreeParentId::Deleted>(p.variant);
}

// "3@12": the counter, "@" and the peer.
inline std::string to_string(const TreeID& id) {
  return to_string(id.id());
}

}  // namespace quom

// A node hashes by its id, the other variants by their tag alone.
template <>
struct std::hash<quom::TreeParentId> {
  size_t operator()(const quom::TreeParentId& p) const {
    if (const quom::TreeID* node = quom::node_of(p)) return std::hash<quom::TreeID>{}(*node);
    return quom::hash_values(p.variant.index());
  }
};
