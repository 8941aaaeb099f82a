// VersionVector: how much of every peer's history a replica has seen.
//
//   VersionVector a{{1, 2}, {2, 1}}, b{{1, 1}, {2, 2}};
//   a.partial_cmp(b);             // unordered: the two are concurrent
//   a.intersection(b);            // {1: 1, 2: 1}
//   a.diff(b).left;               // {1: 1..2}, what a has and b lacks
//   a.includes_id(ID{1, 1});      // true
//
// The value stored for a peer is the first counter not yet seen (an exclusive end). A peer that is
// absent counts as 0, and so does a stored value of 0 or below: {p: 0} and {} are the same version,
// and every comparison applies that rule. Entries are kept sorted by peer in one flat vector, so
// lookups are binary searches, comparisons and merges are single linear passes, and iteration (and
// with it the byte form) follows the peer order.
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <ranges>
#include <string>
#include <utility>
#include <vector>

#include <boost/container/flat_map.hpp>

#include "base/bytes.h"
#include "base/result.h"
#include "quom-common/error.h"
#include "quom-common/id.h"

namespace quom {

class ImVersionVector;

// Where two vectors differ: `left` holds the spans where the first is ahead (start = the second's
// counter, end = the first's), `right` those where the second is ahead.
struct VersionVectorDiff {
  boost::container::flat_map<PeerID, CounterSpan> left;
  boost::container::flat_map<PeerID, CounterSpan> right;

  friend bool operator==(const VersionVectorDiff&, const VersionVectorDiff&) = default;
};

class VersionVector {
 public:
  using Map = boost::container::flat_map<PeerID, Counter>;
  using const_iterator = Map::const_iterator;

  VersionVector() = default;
  VersionVector(std::initializer_list<std::pair<PeerID, Counter>> entries);

  // The peer's stored counter; 0 when absent.
  Counter get(PeerID peer) const {
    if (map_.size() <= kScanUpTo) {
      for (const auto& [p, c] : map_) {
        if (p == peer) return c;
      }
      return 0;
    }
    return get_by_search(peer);
  }
  bool contains(PeerID peer) const { return map_.contains(peer); }
  void set(PeerID peer, Counter counter) {
    if (map_.size() <= kScanUpTo) {
      for (auto& [p, c] : map_) {
        if (p == peer) {
          c = counter;
          return;
        }
      }
    }
    map_.insert_or_assign(peer, counter);
  }
  void remove(PeerID peer) { map_.erase(peer); }
  // Removes every entry, keeping the storage for refilling.
  void clear() { map_.clear(); }
  // True when the id's counter is below the peer's value.
  bool includes_id(const ID& id) const { return id.counter < get(id.peer); }

  size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  // Entries as (peer, counter), ascending by peer.
  const_iterator begin() const { return map_.begin(); }
  const_iterator end() const { return map_.end(); }

  // Equal, greater, less, or unordered when the two are concurrent.
  std::partial_ordering partial_cmp(const VersionVector& other) const;
  VersionVectorDiff diff(const VersionVector& other) const;
  // Per-peer minimums over the peers of both; peers whose minimum is 0 are left out.
  VersionVector intersection(const VersionVector& other) const;

  // Raises each peer to at least the other's counter, adding missing peers; entries below 1 of
  // the other are skipped. Counters never go down.
  void extend_to_include_vv(const VersionVector& other);
  void extend_to_include_vv(const ImVersionVector& other);

  // The spans this vector has and `other` lacks, ascending by peer: {peer, y..x} for every peer
  // with x here above y there. A lazy view over both vectors, which must outlive it.
  auto sub_iter(const VersionVector& other) const {
    return map_ | std::views::transform([&other](const Map::value_type& e) {
             return IdSpan{e.first, CounterSpan{other.value_of(e.first), e.second}};
           }) |
           std::views::filter([](const IdSpan& s) { return s.counter.start < s.counter.end; });
  }
  // The view would outlive a temporary.
  void sub_iter(const VersionVector&& other) const = delete;
  // sub_iter collected.
  std::vector<IdSpan> sub_vec(const VersionVector& other) const;

  static VersionVector from_im_vv(const ImVersionVector& im);

  // Byte form (compact encoding):
  //   entry count   u64 varint
  //   per entry     peer as u64 varint, counter as zig-zag i32 varint
  // Entries go out ascending by peer. The reader takes any order; a repeated peer's later entry
  // replaces the earlier; bytes after the last entry are ignored.
  Bytes encode() const;
  // Fails with DecodeVersionVectorError when the input ends inside the count or an entry, or a
  // varint is longer than its type allows.
  static Result<VersionVector, QuomError> decode(BytesView bytes);

  // "VersionVector({1: 2, 7: 0})".
  std::string debug_string() const;

  // Equality and order under the absent-is-0 rule; `a <= b` means b includes everything a has.
  friend bool operator==(const VersionVector& a, const VersionVector& b);
  friend std::partial_ordering operator<=>(const VersionVector& a, const VersionVector& b) {
    return a.partial_cmp(b);
  }
  friend std::ostream& operator<<(std::ostream& os, const VersionVector& vv);

 private:
  // A document has few peers: up to this many, a scan finds one faster than the search, and
  // typing asks for its own peer at every keystroke.
  static constexpr size_t kScanUpTo = 8;
  Counter get_by_search(PeerID peer) const;

  friend class ImVersionVector;

  explicit VersionVector(Map map) : map_(std::move(map)) {}
  // The peer's counter under the absent-is-0 rule: 0 when absent, negatives raised to 0.
  Counter value_of(PeerID peer) const;
  // Merges (peer, counter) entries ascending by peer into this vector, keeping the larger
  // counter and skipping counters below 1.
  template <class Entries>
  void extend_sorted(const Entries& entries);

  Map map_;
};

// The counter range of a set of changes per peer, as (start, end).
class VersionRange {
 public:
  using Map = boost::container::flat_map<PeerID, std::pair<Counter, Counter>>;

  // Sets the peer's range, replacing an earlier one.
  void insert(PeerID peer, Counter start, Counter end) {
    map_.insert_or_assign(peer, std::pair{start, end});
  }
  const std::pair<Counter, Counter>* get(PeerID peer) const {
    auto it = map_.find(peer);
    return it == map_.end() ? nullptr : &it->second;
  }
  size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  // Ascending by peer.
  Map::const_iterator begin() const { return map_.begin(); }
  Map::const_iterator end() const { return map_.end(); }

  friend bool operator==(const VersionRange&, const VersionRange&) = default;

 private:
  Map map_;
};

// Widens the peer's range to cover [start, end) as well: a new peer gets the span itself.
inline void widen_version_range(VersionRange& range, PeerID peer, Counter start, Counter end) {
  if (const std::pair<Counter, Counter>* old = range.get(peer)) {
    range.insert(peer, std::min(old->first, start), std::max(old->second, end));
  } else {
    range.insert(peer, start, end);
  }
}

}  // namespace quom
