// Finders: how a BTree descent chooses a child at each node and an offset at the leaf.
//
// A finder is any object with these two members (it may keep state, such as the remaining
// position or a running sum of another field):
//
//   ChildPick pick_child(std::span<const Cache> caches);  // caches of one node's children, >= 1
//   LeafPick pick_offset(const Elem& elem);               // the leaf the descent reached
//
// The descent's found flag is the AND of every pick's flag, so a fallback pick at any level
// clears it for the rest of the query.
//
// Most finders walk a prefix sum of one field. pick_by_prefix does that with a tie rule, and
// PrefixFinder wraps it for the common case:
//
//   PrefixFinder<MyTrait, &MyTrait::Cache::len, Tie::kRight> finder(pos);
//   std::optional<QueryResult> at = tree.query(finder);
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace quom::btree {

struct ChildPick {
  size_t index = 0;
  bool found = true;
};

struct LeafPick {
  size_t offset = 0;
  bool found = true;
};

// Which child takes a position that a prefix sum puts on the boundary between two children.
enum class Tie : uint8_t {
  kRight,         // the first child with left < len: a boundary goes to the later child, and
                  // children of length 0 are never taken (except as the fallback last child)
  kLeft,          // the first child with left <= len: a boundary stays in the earlier child,
                  // and a child of length 0 takes position 0
  kLeftNonEmpty,  // as kLeft, but children of length 0 are skipped
};

template <Tie kTie>
constexpr bool tie_takes(size_t left, size_t len) {
  if constexpr (kTie == Tie::kRight) {
    return left < len;
  } else if constexpr (kTie == Tie::kLeft) {
    return left <= len;
  } else {
    return len != 0 && left <= len;
  }
}

// Scans the children in order, taking the first one the tie rule accepts for the remaining
// position `left`, and subtracts the length of every child passed over. When none accepts, it
// takes the last child without subtracting its length and reports found = false.
// `field` reads a child's length from its cache (a member pointer or a callable).
template <Tie kTie, class Cache, class Field>
ChildPick pick_by_prefix(std::span<const Cache> caches, size_t& left, const Field& field) {
  const size_t last = caches.size() - 1;
  for (size_t i = 0;; ++i) {
    const auto len = static_cast<size_t>(std::invoke(field, caches[i]));
    if (tie_takes<kTie>(left, len)) return {i, true};
    if (i == last) return {i, false};
    left -= len;
  }
}

// A finder over one summed field whose leaf offset is the remaining position, found when the tie
// rule accepts it inside the leaf too. Serves count- and length-like caches (list positions,
// delta data length, style runs); richer leaves write their own pick_offset.
template <class Trait, auto kField, Tie kTie = Tie::kRight>
class PrefixFinder {
 public:
  using Cache = typename Trait::Cache;
  using Elem = typename Trait::Elem;

  explicit PrefixFinder(size_t pos) : left_(pos) {}

  ChildPick pick_child(std::span<const Cache> caches) {
    return pick_by_prefix<kTie>(caches, left_, kField);
  }

  LeafPick pick_offset(const Elem& elem) {
    const auto len = static_cast<size_t>(std::invoke(kField, Trait::leaf_cache(elem)));
    return {left_, tie_takes<kTie>(left_, len)};
  }

  // The position left over after the descent (the leaf offset once the query is done).
  size_t left() const { return left_; }

 private:
  size_t left_;
};

}  // namespace quom::btree
