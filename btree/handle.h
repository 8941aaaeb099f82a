// Stable addresses into a BTree: leaf handles and cursors.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace quom::btree {

// The address of one leaf: an arena slot and the generation the slot had when the leaf was made.
// A handle stays valid across every other edit of the tree (splits, rebalancing, removal of other
// leaves) until its own leaf is removed; from then on the tree reports it as stale, also after the
// slot was reused. A copy of a tree answers the same handles for its copied leaves.
//
// The ordering is the arena's (index, then generation), useful to sort or hash handles; it says
// nothing about document order (BTree::cmp_order does).
struct LeafHandle {
  static constexpr uint32_t kNoIndex = UINT32_MAX;

  uint32_t index = kNoIndex;
  uint32_t generation = 0;  // odd while the leaf lives; 0 in the null handle

  bool is_null() const { return generation == 0; }

  friend bool operator==(const LeafHandle&, const LeafHandle&) = default;
  friend auto operator<=>(const LeafHandle&, const LeafHandle&) = default;
};

// A position inside the tree: a leaf and an offset inside its element, in the unit the element's
// tree uses for offsets (the finder's unit at queries, the trait's elem_len at splits).
struct Cursor {
  LeafHandle leaf;
  size_t offset = 0;

  friend bool operator==(const Cursor&, const Cursor&) = default;
};

// The answer of a descent: where it ended and whether the queried position lies inside the tree
// (the finder decides what "inside" means; see finder.h).
struct QueryResult {
  Cursor cursor;
  bool found = false;
};

}  // namespace quom::btree

template <>
struct std::hash<quom::btree::LeafHandle> {
  size_t operator()(const quom::btree::LeafHandle& h) const noexcept {
    return std::hash<uint64_t>{}(uint64_t{h.index} << 32 | h.generation);
  }
};
