// RopeReplay: edits replayed straight into a CrdtRope and its IdToCursor, without the tracker's
// integration of concurrent inserts: an insert goes where the chosen finder puts its position,
// with the neighbours there as its origins; a delete goes through delete_range; after every
// split the index is re-pointed to the new leaves. Shared by the rope tests and benchmark.
#pragma once

#include <optional>
#include <span>

#include <boost/unordered/unordered_flat_map.hpp>

#include "quom-internal/container/richtext/tracker/crdt_rope.h"
#include "quom-internal/container/richtext/tracker/id_to_cursor.h"

namespace quom::richtext::testing {

class RopeReplay {
 public:
  // Starts with a visible placeholder of `len` unknown units (none when 0).
  explicit RopeReplay(uint32_t unknown_len = 0, bool prefer_left = true)
      : prefer_left_(prefer_left) {
    if (unknown_len == 0) return;
    FugueSpan placeholder;
    placeholder.id = IdFull{kUnknownPeer, 0, 0};
    placeholder.content = RichtextChunk::unknown(unknown_len);
    const LeafHandle leaf = rope_.push_back(placeholder);
    index_.insert(kUnknownPeer, 0, Cursor::insert(leaf, unknown_len));
  }

  // Inserts `content` as the next op of `peer` at visible position `pos`; returns its span as
  // inserted (with origins). REQUIRES: pos <= rope().len().
  FugueSpan insert(PeerID peer, size_t pos, RichtextChunk content) {
    Counter& next = next_counter_[peer];
    FugueSpan span;
    span.id = IdFull{peer, lamport_, next};
    span.real_id = CompactId(peer, next);
    span.content = content;
    btree::InsertResult placed;
    if (rope_.empty()) {
      placed.cursor = {rope_.push_back(span), 0};
    } else {
      const btree::Cursor at =
          (prefer_left_ ? rope_.query_prefer_left(pos) : rope_.query_prefer_right(pos))->cursor;
      set_origins(at, span);
      placed = rope_.insert_at(at, span);
    }
    index_.insert(peer, next, Cursor::insert(placed.cursor.leaf, content.len()));
    if (!placed.split_off.is_null()) repoint({&placed.split_off, 1});
    next += static_cast<Counter>(content.len());
    lamport_ += content.len();
    return span;
  }

  // Deletes `len` visible units at `pos`, the first with real id `target`; calls
  // notify(const FugueSpan&) for each deleted piece.
  template <class Notify>
  Result<void, TrackerFailure> erase(size_t pos, size_t len, bool reversed, ID target,
                                     Notify&& notify) {
    const CrdtRope::SplitLeaves split =
        QUOM_TRY(rope_.delete_range(target, pos, len, reversed, notify));
    repoint(split);
    return {};
  }
  Result<void, TrackerFailure> erase(size_t pos, size_t len, bool reversed, ID target) {
    return erase(pos, len, reversed, target, [](const FugueSpan&) {});
  }

  const CrdtRope& rope() const { return rope_; }
  CrdtRope& rope() { return rope_; }
  const IdToCursor& index() const { return index_; }

 private:
  // The unit before the cursor and the unit at it, in the rope's order.
  void set_origins(btree::Cursor at, FugueSpan& span) const {
    const CrdtRope::Tree& tree = rope_.tree();
    const FugueSpan& here = rope_.get(at.leaf);
    if (at.offset > 0) {
      span.origin_left = CompactId::from(here.id_at(static_cast<uint32_t>(at.offset) - 1));
    } else if (const std::optional<LeafHandle> prev = tree.prev_leaf(at.leaf)) {
      const FugueSpan& p = rope_.get(*prev);
      span.origin_left = CompactId::from(p.id_at(p.len() - 1));
    }
    if (at.offset < here.len()) {
      span.origin_right = CompactId::from(here.id_at(static_cast<uint32_t>(at.offset)));
    } else if (const std::optional<LeafHandle> next = tree.next_leaf(at.leaf)) {
      span.origin_right = CompactId::from(rope_.get(*next).id_at(0));
    }
  }

  void repoint(std::span<const CrdtRope::Moved> moved) {
    for (const CrdtRope::Moved& m : moved) index_.update_insert(m.ids, m.leaf);
  }
  void repoint(std::span<const LeafHandle> leaves) {
    for (const LeafHandle h : leaves) {
      const FugueSpan& s = rope_.get(h);
      index_.update_insert(
          IdSpan{s.id.peer, {s.id.counter, s.id.counter + static_cast<Counter>(s.len())}}, h);
    }
  }

  CrdtRope rope_;
  IdToCursor index_;
  boost::unordered_flat_map<PeerID, Counter> next_counter_;
  Lamport lamport_ = 0;
  bool prefer_left_;
};

}  // namespace quom::richtext::testing
