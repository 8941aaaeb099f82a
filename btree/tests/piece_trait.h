// Test elements for the B-tree tests: pieces with a length, a merge tag and an identity that
// splits derive deterministically, so a plain vector model can replay every split exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>

namespace quom::btree::testing {

struct Piece {
  uint64_t id = 0;
  uint32_t len = 0;
  uint8_t tag = 0;      // pieces with equal tags merge; tag kMarked is counted by the cache
  uint32_t splits = 0;  // how often this piece handed a right part away

  friend bool operator==(const Piece&, const Piece&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Piece& p) {
    return os << "Piece{" << p.id << ", len " << p.len << ", tag " << int{p.tag} << "}";
  }
};

constexpr uint8_t kMarked = 3;

inline uint64_t derived_id(uint64_t id, uint32_t splits) {
  uint64_t x = id * 0x9E3779B97F4A7C15ull + splits + 1;
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  return x ^ (x >> 29);
}

// The element half of every test trait: lengths, splitting and merging.
struct PieceOps {
  using Elem = Piece;
  static size_t elem_len(const Piece& p) { return p.len; }
  static Piece split(Piece& p, size_t at) {
    Piece right{derived_id(p.id, ++p.splits), static_cast<uint32_t>(p.len - at), p.tag, 0};
    p.len = static_cast<uint32_t>(at);
    return right;
  }
  static bool can_merge(const Piece& left, const Piece& right) { return left.tag == right.tag; }
  static void merge_right(Piece& left, Piece&& right) { left.len += right.len; }
  static void merge_left(Piece& right, Piece&& left) { right.len += left.len; }
};

// An additive cache: leaf count, total length, marked count. Subtraction enables the
// difference path.
struct SumCache {
  int64_t count = 0;
  int64_t len = 0;
  int64_t marked = 0;
  friend bool operator==(const SumCache&, const SumCache&) = default;
};

template <size_t kF>
struct SumTrait : PieceOps {
  static constexpr size_t kFanout = kF;
  using Cache = SumCache;
  static Cache leaf_cache(const Piece& p) { return {1, p.len, p.tag == kMarked ? 1 : 0}; }
  static void add_cache(Cache& acc, const Cache& c) {
    acc.count += c.count;
    acc.len += c.len;
    acc.marked += c.marked;
  }
  static void sub_cache(Cache& acc, const Cache& c) {
    acc.count -= c.count;
    acc.len -= c.len;
    acc.marked -= c.marked;
  }
};

// A cache that cannot be subtracted and whose combination is order-sensitive (the ids of the
// first and last piece below a node, like a key range), plus the same sums.
struct RangeCache {
  int64_t count = 0;
  int64_t len = 0;
  int64_t marked = 0;
  uint64_t first = 0;
  uint64_t last = 0;
  friend bool operator==(const RangeCache&, const RangeCache&) = default;
};

template <size_t kF>
struct RangeTrait : PieceOps {
  static constexpr size_t kFanout = kF;
  using Cache = RangeCache;
  static Cache leaf_cache(const Piece& p) {
    return {1, p.len, p.tag == kMarked ? 1 : 0, p.id, p.id};
  }
  static void add_cache(Cache& acc, const Cache& c) {
    if (c.count == 0) return;
    if (acc.count == 0) {
      acc = c;
      return;
    }
    acc.count += c.count;
    acc.len += c.len;
    acc.marked += c.marked;
    acc.last = c.last;
  }
};

// The same trees, whose copies share their storage until either side writes to it.
template <size_t kF>
struct SharingSumTrait : SumTrait<kF> {
  static constexpr bool kSharesOnCopy = true;
};
template <size_t kF>
struct SharingRangeTrait : RangeTrait<kF> {
  static constexpr bool kSharesOnCopy = true;
};

}  // namespace quom::btree::testing
