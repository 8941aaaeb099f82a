// The children of one tree parent in sibling order, and the key that orders them.
//
//   NodeChildren kids;                                  // starts as a sorted vector
//   kids.insert_child({position, IdLp{peer, lamport}}, node);
//   kids.get_index(node);                               // its index among the siblings
//
// Up to 16 children stay in a sorted vector; the 17th moves them all into a ChildTree, a B-tree
// whose nodes cache their first and last key and their size, with a map from child id to leaf,
// so that inserting, removing and indexing a child cost O(log n) however wide the parent grows.
// A ChildTree is never turned back into a vector.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "btree/btree.h"
#include "quom-common/id.h"
#include "quom_fractional_index/fractional_index.h"

namespace quom {

// The sort key of a child: its position, then the (Lamport, peer) of the op that placed it there.
// Every placement has its own idlp, so two children of one parent never share a key.
struct NodePosition {
  FractionalIndex position;
  IdLp idlp;

  friend bool operator==(const NodePosition&, const NodePosition&) = default;
  friend std::strong_ordering operator<=>(const NodePosition& a, const NodePosition& b) {
    if (auto c = a.position <=> b.position; c != 0) return c;
    return a.idlp <=> b.idlp;
  }
};

// One child of a parent.
struct TreeChild {
  NodePosition pos;
  TreeID id;

  friend bool operator==(const TreeChild&, const TreeChild&) = default;
};

// "NodePosition { position: FractionalIndex([128]), idlp: L3@1 }" and
// "Elem { pos: NodePosition { ... }, id: TreeID { ... } }".
std::string debug_string(const NodePosition& pos);
std::string debug_string(const TreeChild& child);
std::ostream& operator<<(std::ostream& os, const NodePosition& pos);
std::ostream& operator<<(std::ostream& os, const TreeChild& child);

// A NodePosition read through its position's bytes. The bytes are the shared immutable storage of
// a leaf's FractionalIndex, which neither moving nor copying the tree relocates, so caches can
// name keys without owning them.
struct ChildKeyRef {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  Lamport lamport = 0;
  PeerID peer = 0;

  static ChildKeyRef of(const NodePosition& pos);
  friend bool operator==(const ChildKeyRef&, const ChildKeyRef&) = default;
};

// The aggregate of a ChildTree subtree: its first and last key (meaningless while len is 0) and
// the number of children below.
struct ChildTreeCache {
  ChildKeyRef first;
  ChildKeyRef last;
  size_t len = 0;
  friend bool operator==(const ChildTreeCache&, const ChildTreeCache&) = default;
};

struct ChildTreeTrait {
  using Elem = TreeChild;
  using Cache = ChildTreeCache;
  static Cache leaf_cache(const TreeChild& c) {
    const ChildKeyRef k = ChildKeyRef::of(c.pos);
    return {k, k, 1};
  }
  static void add_cache(Cache& acc, const Cache& c) {
    if (c.len == 0) return;
    if (acc.len == 0) acc.first = c.first;
    acc.last = c.last;
    acc.len += c.len;
  }
};

// The tree form of a wide parent's children: one TreeChild per leaf, and a map from child id to
// leaf.
class ChildTree {
 public:
  using Elem = TreeChild;
  using Cache = ChildTreeCache;
  using Tree = btree::BTree<ChildTreeTrait>;

  ChildTree() = default;
  // A tree of `children`, which must be in key order.
  explicit ChildTree(std::vector<TreeChild> children);

  size_t size() const { return tree_.size(); }
  const Tree& tree() const { return tree_; }

  // The child at `index`; null when index is not below size().
  const TreeChild* get_elem_at(size_t index) const;
  // The index of child `id`; none when it is not here.
  std::optional<size_t> get_index(TreeID id) const;
  bool contains(TreeID id) const { return id_to_leaf_.contains(id); }

  // Inserts at the place of `pos`. REQUIRES: no child has that key (stops the process).
  void insert_child(NodePosition pos, TreeID id);
  // Appends as the last child; the caller guarantees the order.
  void push_child(NodePosition pos, TreeID id);
  // Removes child `id`; false when it is not here.
  bool delete_child(TreeID id);

  // Stops the process when a cache, the key order or the id map is wrong. For tests.
  void check_invariants() const;

 private:
  Tree tree_;
  boost::unordered_flat_map<TreeID, btree::LeafHandle, std::hash<TreeID>> id_to_leaf_;
};

// The children of one parent, in key order.
class NodeChildren {
 public:
  static constexpr size_t kMaxVector = 16;

  NodeChildren() = default;
  NodeChildren(const NodeChildren& other);
  NodeChildren& operator=(const NodeChildren& other);
  NodeChildren(NodeChildren&&) noexcept = default;
  NodeChildren& operator=(NodeChildren&&) noexcept = default;

  size_t size() const;
  bool empty() const { return size() == 0; }
  bool is_tree_form() const { return std::holds_alternative<std::unique_ptr<ChildTree>>(repr_); }

  // The index of child `id`; none when it is not here.
  std::optional<size_t> get_index(TreeID id) const;
  // The child at `index`; null past the end.
  const TreeChild* get_elem_at(size_t index) const;

  // Inserts at the place of `pos`, moving a full vector into a ChildTree first.
  // REQUIRES: no child has that key (stops the process).
  void insert_child(NodePosition pos, TreeID id);
  // Appends as the last child. REQUIRES, in the vector form: the last child's key is below
  // `pos` (stops the process); the tree form trusts the caller.
  void push_child_in_order(NodePosition pos, TreeID id);
  // Removes child `id`; nothing when it is not here.
  void delete_child(TreeID id);
  // Moves the vector form into a ChildTree.
  void upgrade();

  // Calls fn(const TreeChild&) for every child in sibling order.
  template <class F>
  void for_each(F&& fn) const {
    if (const auto* v = std::get_if<std::vector<TreeChild>>(&repr_)) {
      for (const TreeChild& c : *v) fn(c);
    } else {
      for (const TreeChild& c : std::get<std::unique_ptr<ChildTree>>(repr_)->tree()) fn(c);
    }
  }

 private:
  std::variant<std::vector<TreeChild>, std::unique_ptr<ChildTree>> repr_;
};

}  // namespace quom
