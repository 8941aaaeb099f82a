// IdToCursor: for every op id the tracker integrated, what the op did in the rope: the leaves
// that hold the units it inserted, the ids it deleted, or the anchor leaf a move made.
//
//   IdToCursor index;
//   index.insert(1, 0, Cursor::insert(leaf_a, 10));         // peer 1, counters 0..10
//   index.update_insert(IdSpan{1, {4, 10}}, leaf_b);         // a rope split moved 4..10
//   index.get_insert(1, 3);                                  // leaf_a
//   index.iter(IdSpan{1, {0, 10}}, [](const LookupItem& item) { ... });
//
// Each peer's counters are a sorted list of fragments, each a run of consecutive counters with
// one Cursor. Insert fragments hold at most 256 units; consecutive one-unit inserts into one leaf
// and adjacent one-unit deletes grow the last fragment. Lookups are a hash probe and a binary
// search over the fragments' first counters, kept apart in a dense list: a search over the
// fragments themselves (72 bytes each) missed the cache at nearly every step.
//
// Spans of deleted ids may run downwards (start > end): {9, 7} names counters 9 and 8, in that
// order.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "quom-common/id.h"
#include "quom-internal/container/richtext/tracker/insert_set.h"

namespace quom::richtext {

// The number of counters a span covers, in either direction.
inline uint32_t span_len(const CounterSpan& s) {
  return static_cast<uint32_t>(s.start <= s.end ? int64_t{s.end} - s.start
                                                : int64_t{s.start} - s.end);
}
// The counters of a span as an upward range: a downward start..end covers end + 1 .. start + 1.
inline CounterSpan span_upward(const CounterSpan& s) {
  return s.start <= s.end ? s : CounterSpan{s.end + 1, s.start + 1};
}

// What one run of op counters did.
struct Cursor {
  // One move op: `from` is the unit it took away, `to` the anchor leaf it made.
  struct Move {
    ID from;
    LeafHandle to;
    friend bool operator==(const Move&, const Move&) = default;
  };

  static Cursor insert(LeafHandle leaf, uint32_t len) {
    return {Value(std::in_place_index<0>, Insert{leaf, len})};
  }
  static Cursor del(IdSpan target) { return {target}; }
  static Cursor move(ID from, LeafHandle to) { return {Move{from, to}}; }

  uint32_t len() const;

  // Whether `b`, following `a` directly, extends it: a one-unit insert into a's last leaf, or a
  // delete continuing a's targets (see the .cc for the direction rules). Moves never merge.
  static bool can_merge(const Cursor& a, const Cursor& b);
  // REQUIRES: can_merge(*this, b).
  void merge_right(const Cursor& b);

  // Insert (the leaves), Delete (the target ids) or Move.
  using Value = std::variant<InsertSet, IdSpan, Move>;
  Value value;
};

struct Fragment {
  Counter counter = 0;  // the first counter of the run
  Cursor cursor;

  Counter end() const { return counter + static_cast<Counter>(cursor.len()); }
};

// Ids a delete run removed, cut to the looked-up counters, keeping the direction.
struct DeletePiece {
  IdSpan target;
  friend bool operator==(const DeletePiece&, const DeletePiece&) = default;
};
// A move op: the unit it took away, its own id, and the anchor leaf it made.
struct MovePiece {
  ID from;
  ID op;
  LeafHandle to;
  friend bool operator==(const MovePiece&, const MovePiece&) = default;
};
using LookupItem = std::variant<InsertPiece, DeletePiece, MovePiece>;

class IdToCursor {
 public:
  // Fragments hold fewer than this many units once merged, and insert runs are cut to it.
  static constexpr uint32_t kMaxFragmentLen = 256;

  IdToCursor() = default;
  IdToCursor(const IdToCursor&) = delete;
  IdToCursor& operator=(const IdToCursor&) = delete;
  IdToCursor(IdToCursor&&) = default;
  IdToCursor& operator=(IdToCursor&&) = default;

  // Appends the run of `peer` that starts at `counter`. REQUIRES: the peer's runs come in
  // increasing counter order.
  void insert(PeerID peer, Counter counter, Cursor cursor);
  // insert(peer, counter, Cursor::insert(leaf, len)), without a cursor built and moved through the
  // general path first: the call of every integrated insert run.
  void insert_run(PeerID peer, Counter counter, LeafHandle leaf, uint32_t len);

  // The leaf holding the unit an insert made, or the anchor leaf of a move; none when no run
  // covers the counter. REQUIRES: the counter is not one of a delete run.
  std::optional<LeafHandle> get_insert(PeerID peer, Counter counter) const;

  // Records that the inserted units of `span` now lie in `leaf`. REQUIRES: insert runs cover the
  // whole span.
  void update_insert(const IdSpan& span, LeafHandle leaf);

  // Calls f(const LookupItem&) for what the ops of `span` (either direction) did, in increasing
  // counter order.
  template <class F>
  void iter(const IdSpan& span, F&& f) const;

  // The peer's fragments in counter order; none for a peer without runs.
  const std::vector<Fragment>* fragments(PeerID peer) const;
  size_t memory_bytes() const;

 private:
  // One peer's fragments, and the first counter of each (starts[i] == list[i].counter).
  struct PeerRuns {
    std::vector<Counter> starts;
    std::vector<Fragment> list;
    // The index the last search found: an op's origins and a delete's targets mostly lie at or
    // just after the last looked-up unit, and are then found without a search. Written by const
    // lookups, as a tracker is only ever used by one thread at a time (under its owner's lock).
    mutable size_t hint = 0;
  };

  // The index of the first fragment that ends after `counter`.
  static size_t first_ending_after(const PeerRuns& runs, Counter counter);
  const PeerRuns* runs_of(PeerID peer) const;

  boost::unordered_flat_map<PeerID, PeerRuns> map_;
};

template <class F>
void IdToCursor::iter(const IdSpan& span, F&& f) const {
  const PeerRuns* runs = runs_of(span.peer);
  if (runs == nullptr) return;
  const std::vector<Fragment>* list = &runs->list;
  const CounterSpan range = span_upward(span.counter);
  for (size_t i = first_ending_after(*runs, range.start); i < list->size(); ++i) {
    const Fragment& frag = (*list)[i];
    if (frag.counter >= range.end) break;
    if (const auto* set = std::get_if<InsertSet>(&frag.cursor.value)) {
      set->iter_range(span.peer, frag.counter, range.start, range.end,
                      [&f](const InsertPiece& piece) { f(LookupItem{piece}); });
    } else if (const auto* target = std::get_if<IdSpan>(&frag.cursor.value)) {
      const Counter t = std::max(range.start, frag.counter) - frag.counter;
      const Counter o = std::min(range.end, frag.end()) - frag.counter;
      const Counter dir = target->counter.start <= target->counter.end ? 1 : -1;
      f(LookupItem{
          DeletePiece{IdSpan{target->peer, CounterSpan{target->counter.start + dir * t,
                                                       target->counter.start + dir * o}}}});
    } else {
      const auto& move = std::get<Cursor::Move>(frag.cursor.value);
      f(LookupItem{MovePiece{move.from, ID{span.peer, frag.counter}, move.to}});
    }
  }
}

}  // namespace quom::richtext
