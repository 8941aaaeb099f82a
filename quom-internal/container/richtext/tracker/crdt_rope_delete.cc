// CrdtRope::delete_range: finding the range, cutting the spans at its ends, marking the visible
// spans inside it deleted and handing out their real ids.
#include "quom-internal/container/richtext/tracker/crdt_rope.h"
#include "quom-internal/op/counter_math.h"

namespace quom::richtext {
namespace {

// Marks a visible span deleted, gives unknown content the target id, and moves the target past
// the span's units.
void mark_deleted(FugueSpan& s, ID& target) {
  s.status.delete_times = 1;
  if (!s.real_id.has_value()) s.real_id = CompactId::from(target);
  target.counter = saturating_counter_add(target.counter, s.len());
}

// The ids of a span's units.
IdSpan unit_ids(const FugueSpan& s) {
  return IdSpan{s.id.peer, CounterSpan{s.id.counter, s.id.counter + static_cast<Counter>(s.len())}};
}

}  // namespace

// g++ 12, inlining it with its folder's other files, reads the small vector's move into the
// result as a copy past its inline buffer; the move copies only the handles the vector holds.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
Result<CrdtRope::SplitLeaves, TrackerFailure> CrdtRope::delete_impl(
    ID start_id, size_t pos, size_t len, bool reversed, SpanCallback notify,
    std::optional<btree::Cursor> at) {
  SplitLeaves out;
  if (len == 0) return out;
  const size_t visible = this->len();
  if (pos > visible || len > visible - pos) return err(TrackerFailure::kDeleteBeyondText);
  if (reversed && len > 1) {
    // Unit by unit from the last, unit i still takes start_id + i and the same visible units go:
    // one pass over the range leaves the same rope. Only the notifications run backwards.
    boost::container::small_vector<FugueSpan, 4> pieces;
    auto collect = [&pieces](const FugueSpan& s) { pieces.push_back(s); };
    delete_forward(start_id, pos, len, SpanCallback(collect), out, at);
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) notify(*it);
    return out;
  }
  delete_forward(start_id, pos, len, notify, out, at);
  return out;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

void CrdtRope::delete_forward(ID start_id, size_t pos, size_t len, const SpanCallback& notify,
                              SplitLeaves& out, std::optional<btree::Cursor> at) {
  // pos < len() here, so the descent ends inside a visible span: a range inside one span never
  // meets a hidden one.
  if (!at) {
    const std::optional<btree::QueryResult> found = query_prefer_right(pos);
    QUOM_CHECK(found && found->found);
    at = found->cursor;
  }
  const FugueSpan& span = tree_.get(at->leaf);
  if (at->offset + len <= span.len()) {
    QUOM_CHECK(span.status.is_activated());
    delete_in_span(at->leaf, at->offset, len, start_id, notify, out);
  } else {
    delete_across(*at, pos + len, start_id, notify, out);
  }
}

void CrdtRope::delete_in_span(LeafHandle h, size_t offset, size_t len, ID target,
                              const SpanCallback& notify, SplitLeaves& out) {
  const auto off = static_cast<uint32_t>(offset);
  const auto n = static_cast<uint32_t>(len);
  const uint32_t span_len = tree_.get(h).len();
  if (off == 0 && n == span_len) {
    tree_.update_leaf(h, [&](FugueSpan& s) {
      notify(s);
      mark_deleted(s, target);
    });
    return;
  }
  if (off > 0 && off + n == span_len) {
    // The tail (a backspace): it joins the deleted piece after it when it continues it.
    FugueSpan gone = tree_.update_leaf(h, [off](FugueSpan& s) { return s.split(off); });
    notify(gone);
    mark_deleted(gone, target);
    move_after(h, std::move(gone), out);
    return;
  }
  // Up to three pieces: [0, off) stays in the span's leaf, then the deleted piece, then the rest.
  FugueSpan left = tree_.get(h);
  std::optional<FugueSpan> rest;
  if (off + n < span_len) rest = left.split(off + n);
  std::optional<FugueSpan> deleted;
  if (off > 0) deleted = left.split(off);
  FugueSpan& gone = deleted ? *deleted : left;
  notify(gone);
  mark_deleted(gone, target);
  tree_.update_leaf(h, [&](FugueSpan& s) { s = std::move(left); });
  // Past the tail case above, a rest is always left.
  if (deleted) {
    const IdSpan gone_ids = unit_ids(*deleted);
    const IdSpan rest_ids = unit_ids(*rest);
    const LeafHandle rest_leaf = place_after(h, std::move(*rest));
    out.push_back({tree_.insert_after(h, std::move(*deleted)), gone_ids});
    out.push_back({rest_leaf, rest_ids});
  } else {
    move_after(h, std::move(*rest), out);
  }
}

void CrdtRope::delete_across(btree::Cursor start, size_t end_pos, ID target,
                             const SpanCallback& notify, SplitLeaves& out) {
  const std::optional<btree::QueryResult> end = query_prefer_left(end_pos);
  QUOM_CHECK(end && end->found && end->cursor.offset > 0);
  const LeafHandle last = end->cursor.leaf;
  // Cut at the end first, so that the start cursor's leaf keeps its handle.
  SplitLeaves end_piece;
  if (end->cursor.offset < tree_.get(last).len()) {
    FugueSpan right = tree_.update_leaf(
        last, [&](FugueSpan& s) { return s.split(static_cast<uint32_t>(end->cursor.offset)); });
    move_after(last, std::move(right), end_piece);
  }
  LeafHandle first = start.leaf;
  if (start.offset > 0) {
    first = tree_.split_leaf(start.leaf, start.offset);
    out.push_back({first, unit_ids(tree_.get(first))});
  }
  out.insert(out.end(), end_piece.begin(), end_piece.end());

  boost::container::small_vector<LeafHandle, 16> visible;
  boost::container::small_vector<LeafHandle, 2> empty;
  for (auto it = tree_.iter_from(first);; ++it) {
    const FugueSpan& s = *it;
    if (s.len() == 0) {
      empty.push_back(it.handle());
    } else if (s.status.is_activated()) {
      visible.push_back(it.handle());
    }
    if (it.handle() == last) break;
  }
  tree_.update_leaves(visible, [&](FugueSpan& s) {
    notify(s);
    mark_deleted(s, target);
  });
  for (const LeafHandle h : empty) tree_.remove(h);
}

void CrdtRope::move_after(LeafHandle h, FugueSpan piece, SplitLeaves& out) {
  const IdSpan ids = unit_ids(piece);
  out.push_back({place_after(h, std::move(piece)), ids});
}

LeafHandle CrdtRope::place_after(LeafHandle h, FugueSpan piece) {
  if (const std::optional<LeafHandle> next = tree_.next_leaf(h)) {
    if (FugueSpan::can_merge(piece, tree_.get(*next))) {
      tree_.update_leaf(*next, [&](FugueSpan& s) { s.merge_left(piece); });
      return *next;
    }
  }
  return tree_.insert_after(h, std::move(piece));
}

}  // namespace quom::richtext
