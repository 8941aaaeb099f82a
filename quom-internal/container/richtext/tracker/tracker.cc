// Tracker integration: inserts among concurrent inserts, deletes and moves.
#include "quom-internal/container/richtext/tracker/tracker.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <boost/container/small_vector.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

#include "quom-internal/op/counter_math.h"

namespace quom::richtext {
namespace {

// `counter` + n, saturating (lengths of received ops can be anything).
Counter saturating_end(Counter counter, size_t n) {
  return saturating_counter_add(counter, static_cast<int64_t>(std::min<size_t>(n, INT64_MAX)));
}

OptCompactId real_id_of(const IdFull& id) {
  if (id.peer == kUnknownPeer) return {};
  return CompactId(id.peer, id.counter);
}

// The concurrent spans a scan passed. A few are searched in place by id range; past that the
// scan is long, and a unit is looked up by its leaf among the visited leaves.
class Visited {
 public:
  explicit Visited(const IdToCursor& index) : index_(index) {}

  void add(LeafHandle h, const FugueSpan& s) {
    if (!leaves_.empty()) {
      leaves_.insert(h.index);
      return;
    }
    handles_.push_back(h);
    const Counter end = s.id.counter + static_cast<Counter>(s.len());
    if (!ranges_.empty() && ranges_.back().peer == s.id.peer &&
        ranges_.back().counter.end == s.id.counter) {
      ranges_.back().counter.end = end;
      return;
    }
    if (ranges_.size() < kInPlace) {
      ranges_.push_back(IdSpan{s.id.peer, CounterSpan{s.id.counter, end}});
      return;
    }
    for (const LeafHandle v : handles_) leaves_.insert(v.index);
  }
  bool contains(const OptCompactId& id) const {
    if (!id.has_value()) return false;
    const ID unit = id.value().to_id();
    if (leaves_.empty()) {
      return std::any_of(ranges_.begin(), ranges_.end(),
                         [&](const IdSpan& r) { return r.contains(unit); });
    }
    // Every visited span is a whole leaf, and the index knows each unit's leaf.
    const std::optional<LeafHandle> leaf = index_.get_insert(unit.peer, unit.counter);
    return leaf.has_value() && leaves_.contains(leaf->index);
  }

 private:
  static constexpr size_t kInPlace = 8;
  const IdToCursor& index_;
  boost::container::small_vector<IdSpan, kInPlace> ranges_;
  boost::container::small_vector<LeafHandle, 2 * kInPlace> handles_;
  boost::unordered_flat_set<uint32_t> leaves_;  // leaf indexes, once ranges_ is full
};

}  // namespace

Tracker Tracker::new_with_unknown() {
  Tracker t;
  FugueSpan placeholder;
  placeholder.id = IdFull{kUnknownPeer, 0, 0};
  placeholder.content = RichtextChunk::unknown(kUnknownLen);
  const LeafHandle leaf = t.rope_.push_back(placeholder);
  t.id_to_cursor_.insert(kUnknownPeer, 0, Cursor::insert(leaf, kUnknownLen));
  return t;
}

void Tracker::raise(PeerID peer, Counter end, bool applied) {
  if (current_vv_.get(peer) < end) current_vv_.set(peer, end);
  if (applied && applied_vv_.get(peer) < end) applied_vv_.set(peer, end);
}

void Tracker::show_integrated(PeerID peer, Counter end) {
  std::vector<LeafUpdate> updates;
  forward(IdSpan{peer, CounterSpan{current_vv_.get(peer), end}}, updates);
  batch_update(updates, false);
}

Result<void, TrackerFailure> Tracker::insert(IdFull op_id, size_t pos, RichtextChunk content) {
  if (applied_vv_.get(op_id.peer) <= op_id.counter) {
    return _insert_inner(pos, content, op_id, true);
  }
  if (current_vv_.get(op_id.peer) <= op_id.counter) show_integrated(op_id.peer, op_id.counter + 1);
  raise(op_id.peer, op_id.counter + 1, false);
  return {};
}

Result<void, TrackerFailure> Tracker::_insert_inner(size_t pos, RichtextChunk content, IdFull op_id,
                                                    bool raise_versions) {
  FugueSpan span;
  span.id = op_id;
  span.real_id = real_id_of(op_id);
  span.content = content;
  const uint32_t len = content.len();
  Placed placed;
  if (rope_.empty()) {
    if (pos != 0) return err(TrackerFailure::kPosBeyondText);
    placed.leaf = rope_.push_back(span);
  } else {
    placed = QUOM_TRY(integrate(pos, span));
  }
  id_to_cursor_.insert_run(op_id.peer, op_id.counter, placed.leaf, len);
  if (!placed.split_off.is_null()) update_insert_by_split({&placed.split_off, 1});
  if (raise_versions) raise(op_id.peer, saturating_end(op_id.counter, len), true);
  return {};
}

Result<Tracker::Placed, TrackerFailure> Tracker::integrate(size_t pos, FugueSpan span) {
  if (pos > rope_.len()) return err(TrackerFailure::kPosBeyondText);
  const CrdtRope::Tree& tree = rope_.tree();
  const btree::Cursor at = rope_.query_prefer_left(pos)->cursor;
  const FugueSpan& here = rope_.get(at.leaf);
  if (at.offset > here.len()) QUOM_PANIC("insert cursor beyond its span");
  if (at.offset > 0) {
    span.origin_left = CompactId::from(here.id_at(static_cast<uint32_t>(at.offset) - 1));
  } else if (const std::optional<LeafHandle> prev = tree.prev_leaf(at.leaf)) {
    const FugueSpan& left = rope_.get(*prev);
    if (left.len() == 0) QUOM_PANIC("empty span left of an insert");
    span.origin_left = CompactId::from(left.id_at(left.len() - 1));
  }

  // The run of future spans right of the cursor: inserts concurrent to this one.
  boost::container::small_vector<LeafHandle, 8> future;
  std::optional<LeafHandle> right_parent;  // none: the document end
  if (at.offset > 0 && at.offset < here.len()) {
    // Inside a visible span: nothing concurrent lies here.
    span.origin_right = CompactId::from(here.id_at(static_cast<uint32_t>(at.offset)));
  } else {
    auto it = at.offset < here.len() ? tree.iter_from(at.leaf) : ++tree.iter_from(at.leaf);
    for (; it != tree.end() && it->status.future; ++it) future.push_back(it.handle());
    if (it != tree.end()) {
      span.origin_right = CompactId::from(it->id_at(0));
      if (it->origin_left == span.origin_left) right_parent = it.handle();
    }
  }

  btree::Cursor insert_at = at;
  bool scanning = false;
  Visited visited(id_to_cursor_);
  for (const LeafHandle h : future) {
    const FugueSpan& other = rope_.get(h);
    if (!other.origin_left.has_value() && span.origin_left.has_value()) break;
    const bool same_left = other.origin_left == span.origin_left;
    if (!same_left && !visited.contains(other.origin_left)) break;
    visited.add(h, other);
    if (!same_left) {
      if (!scanning) insert_at = {h, other.len()};
      continue;
    }
    std::strong_ordering order = std::strong_ordering::equal;
    if (!(other.origin_right == span.origin_right)) {
      std::optional<LeafHandle> other_parent;
      if (other.origin_right.has_value()) {
        const ID right = other.origin_right.value().to_id();
        const std::optional<LeafHandle> leaf = id_to_cursor_.get_insert(right.peer, right.counter);
        if (!leaf) QUOM_PANIC("the right origin of a concurrent insert is not indexed");
        const FugueSpan& r = rope_.get(*leaf);
        if (r.id.id() != right) {
          QUOM_PANIC("the right origin of a concurrent insert starts no span");
        }
        if (r.origin_left == span.origin_left) other_parent = leaf;
      }
      order = rope_.cmp_pos(other_parent, right_parent);
    }
    if (order < 0) {
      scanning = true;
      continue;
    }
    if (order == 0 && other.id.peer > span.id.peer) break;
    insert_at = {h, other.len()};
    scanning = false;
  }

  const btree::InsertResult r = rope_.insert_at(insert_at, std::move(span));
  return Placed{r.cursor.leaf, r.split_off};
}

Result<void, TrackerFailure> Tracker::delete_range(ID op_id, ID target, size_t pos, size_t len,
                                                   bool reversed, std::optional<btree::Cursor> at) {
  if (len == 0) return {};
  const PeerID peer = op_id.peer;
  const Counter op_end = saturating_end(op_id.counter, len);
  Counter counter = op_id.counter;
  size_t n = len;
  const Counter applied = applied_vv_.get(peer);
  if (applied > counter) {
    at.reset();  // showing what is integrated changes the rope
    const Counter last = saturating_end(counter, n - 1);
    if (current_vv_.get(peer) <= last) show_integrated(peer, op_end);
    if (applied > last) {
      raise(peer, last + 1, false);
      return {};
    }
    // Only the tail is new.
    const auto skip = static_cast<size_t>(applied - counter);
    counter = applied;
    n -= skip;
    if (!reversed) target.counter = saturating_end(target.counter, skip);
  }
  boost::container::small_vector<IdSpan, 4> deleted;
  const CrdtRope::SplitLeaves split = QUOM_TRY(rope_.delete_range(
      target, pos, n, reversed,
      [&](const FugueSpan& s) {
        const Counter c = s.id.counter;
        const auto l = static_cast<Counter>(s.len());
        deleted.push_back(reversed ? IdSpan{s.id.peer, CounterSpan{c + l - 1, c - 1}}
                                   : IdSpan{s.id.peer, CounterSpan{c, c + l}});
      },
      at));
  for (const IdSpan& d : deleted) {
    id_to_cursor_.insert(peer, counter, Cursor::del(d));
    counter += static_cast<Counter>(span_len(d.counter));
  }
  update_insert_by_split(split);
  raise(peer, op_end, true);
  return {};
}

Result<void, TrackerFailure> Tracker::move_item(IdFull op_id, ID elem, size_t from, size_t to) {
  const PeerID peer = op_id.peer;
  if (applied_vv_.get(peer) > op_id.counter) {
    if (current_vv_.get(peer) <= op_id.counter) show_integrated(peer, op_id.counter + 1);
    raise(peer, op_id.counter + 1, false);
    return {};
  }
  std::optional<ID> source;
  const auto split =
      rope_.delete_range(elem, from, 1, false, [&](const FugueSpan& s) { source = s.id.id(); });
  if (!split.ok()) return err(TrackerFailure::kMoveSourceNotFound);
  update_insert_by_split(*split);

  FugueSpan anchor;
  anchor.id = op_id;
  anchor.real_id = real_id_of(op_id);
  anchor.content = RichtextChunk::move_anchor();
  const Placed placed = QUOM_TRY(integrate(to, anchor));
  if (!placed.split_off.is_null()) update_insert_by_split({&placed.split_off, 1});
  if (!source) QUOM_PANIC("a move found no source unit");
  id_to_cursor_.insert(peer, op_id.counter, Cursor::move(*source, placed.leaf));
  raise(peer, op_id.counter + 1, true);
  return {};
}

}  // namespace quom::richtext
