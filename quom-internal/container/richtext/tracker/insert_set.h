// InsertSet: where the units of one insert run lie in the tracker's rope, as parts of the run in
// order, each part a number of units in one rope leaf.
//
//   InsertSet set(Insert{leaf_a, 10});   // units 0..10 in leaf_a
//   set.update(4, 10, leaf_b);           // a split moved units 4..10 to leaf_b
//   set.get(3);                          // leaf_a
//
// A set starts small, its parts in a short vector that holds one part without further storage.
// A set with kLargeParts parts or more becomes a B-tree summing the parts' lengths at its next
// update, so that a run cut into many leaves still updates and looks up in O(log n).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <ostream>
#include <variant>

#include <boost/container/small_vector.hpp>

#include "btree/btree.h"
#include "quom-common/id.h"

namespace quom::richtext {

using btree::LeafHandle;

// One part of an insert run: `len` units lying in the rope leaf `leaf`.
struct Insert {
  LeafHandle leaf;
  uint32_t len = 0;
  friend bool operator==(const Insert&, const Insert&) = default;
};
// "Insert { leaf: LeafHandle { index: 2, generation: 1 }, len: 3 }".
std::ostream& operator<<(std::ostream& os, const Insert& insert);

// Inserted units that lie in one rope leaf, found by a lookup.
struct InsertPiece {
  IdSpan ids;
  LeafHandle leaf;
  friend bool operator==(const InsertPiece&, const InsertPiece&) = default;
};

struct InsertSetBTreeTrait {
  using Elem = Insert;
  struct Cache {
    uint32_t len = 0;
    friend bool operator==(const Cache&, const Cache&) = default;
  };
  static Cache leaf_cache(const Insert& i) { return {i.len}; }
  static void add_cache(Cache& acc, const Cache& c) { acc.len += c.len; }
  static void sub_cache(Cache& acc, const Cache& c) { acc.len -= c.len; }
  static size_t elem_len(const Insert& i) { return i.len; }
  static Insert split(Insert& i, size_t at) {
    const Insert right{i.leaf, i.len - static_cast<uint32_t>(at)};
    i.len = static_cast<uint32_t>(at);
    return right;
  }
};
using LargeInsertSet = btree::BTree<InsertSetBTreeTrait>;

class InsertSet {
 public:
  static constexpr size_t kLargeParts = 32;

  struct Small {
    explicit Small(Insert one) : set{one}, len(one.len) {}
    boost::container::small_vector<Insert, 1> set;
    uint32_t len = 0;
  };

  // Built where it stays: every integrated insert run makes one.
  explicit InsertSet(Insert one) : value_(std::in_place_index<0>, one) {}

  uint32_t len() const;
  const Small* small() const { return std::get_if<Small>(&value_); }
  Small* small() { return std::get_if<Small>(&value_); }
  bool is_large() const { return !small(); }

  // The leaf holding unit `offset`. REQUIRES: offset < len().
  LeafHandle get(uint32_t offset) const;

  // Records that units from..to now lie in `leaf`. REQUIRES: from <= to <= len().
  void update(uint32_t from, uint32_t to, LeafHandle leaf);

  // Calls f(const InsertPiece&) for each part overlapping the counters [lo, hi), cut to them, in
  // order; `first` is the counter of the run's unit 0 and `peer` its peer.
  template <class F>
  void iter_range(PeerID peer, Counter first, Counter lo, Counter hi, F&& f) const;

  size_t memory_bytes() const;

 private:
  void update_small(Small& s, uint32_t from, uint32_t to, LeafHandle leaf);
  static void update_large(LargeInsertSet& t, uint32_t from, uint32_t to, LeafHandle leaf);

  std::variant<Small, std::unique_ptr<LargeInsertSet>> value_;
};

template <class F>
void InsertSet::iter_range(PeerID peer, Counter first, Counter lo, Counter hi, F&& f) const {
  const int64_t from = std::max<int64_t>(int64_t{lo} - first, 0);
  const int64_t to = std::min<int64_t>(int64_t{hi} - first, len());
  if (from >= to) return;
  const auto piece = [&](int64_t a, int64_t b, LeafHandle leaf) {
    const int64_t s = std::max(a, from);
    const int64_t e = std::min(b, to);
    if (s < e) {
      f(InsertPiece{IdSpan{peer, CounterSpan{static_cast<Counter>(first + s),
                                             static_cast<Counter>(first + e)}},
                    leaf});
    }
  };
  if (const Small* s = small()) {
    int64_t pos = 0;
    for (const Insert& i : s->set) {
      if (pos >= to) break;
      piece(pos, pos + i.len, i.leaf);
      pos += i.len;
    }
    return;
  }
  const LargeInsertSet& t = *std::get<1>(value_);
  btree::PrefixFinder<InsertSetBTreeTrait, &InsertSetBTreeTrait::Cache::len> finder(
      static_cast<size_t>(from));
  const std::optional<btree::QueryResult> at = t.query(finder);
  int64_t pos = from - static_cast<int64_t>(at->cursor.offset);
  for (auto it = t.iter_from(at->cursor.leaf); it != t.end() && pos < to; ++it) {
    piece(pos, pos + it->len, it->leaf);
    pos += it->len;
  }
}

}  // namespace quom::richtext
