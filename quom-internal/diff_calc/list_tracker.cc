#include "quom-internal/diff_calc/list_tracker.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace quom {

using richtext::RichtextChunk;
using richtext::TrackerFailure;

ListTracker::ListTracker() : sequence_(richtext::Tracker::new_with_unknown()) {}

void ListTracker::reset() {
  sequence_ = richtext::Tracker::new_with_unknown();
  value_starts_.clear();
  values_.clear();
  last_slice_ = 0;
  value_len_ = 0;
}

Result<void, TrackerFailure> ListTracker::apply_op(const RichOp& rich) {
  const Op op = rich.op();
  const InnerListOp* list = op.content.as_list();
  if (list == nullptr) QUOM_PANIC("a list tracker takes only list ops");
  if (const auto* insert = list->get_if<InnerListOp::Insert>()) {
    return apply_insert(rich, insert->slice, insert->pos);
  }
  if (const auto* del = list->get_if<DeleteSpanWithId>()) {
    const int64_t start = del->span.first_deleted_pos();
    if (start < 0) return err(TrackerFailure::kDeleteBeyondText);
    return sequence_.delete_range(ID{rich.peer(), op.counter}, del->id_start,
                                  static_cast<size_t>(start), del->span.len(),
                                  del->span.signed_len < 0);
  }
  QUOM_PANIC("a list tracker takes only inserts and deletes");
}

Result<void, TrackerFailure> ListTracker::apply_insert(const RichOp& rich, ValueSlice slice,
                                                       size_t pos) {
  const PeerID peer = rich.peer();
  const Counter counter = static_cast<Counter>(rich.raw_op().counter + rich.start());
  const Lamport lamport = static_cast<Lamport>(rich.lamport() + rich.start());
  const size_t n = slice.len();
  if (n == 0) return {};
  const int64_t end = int64_t{counter} + static_cast<int64_t>(n);
  const Counter applied = sequence_.applied_vv().get(peer);
  size_t skip = 0;
  if (counter < applied) {
    // Integrated before, and hidden by a checkout since: show what is there again. Checking out
    // to the current version raised for this peer forwards exactly those ids.
    const auto shown = static_cast<Counter>(std::min<int64_t>(end, applied));
    if (sequence_.current_vv().get(peer) < shown) {
      VersionVector vv = sequence_.current_vv();
      vv.set(peer, shown);
      sequence_._checkout(vv, false);
    }
    if (end <= applied) return {};
    skip = static_cast<size_t>(applied - counter);
    slice = slice.slice(skip, n);
  }
  if (pos > std::numeric_limits<size_t>::max() - skip) return err(TrackerFailure::kPosBeyondText);
  const uint32_t first = push_values(std::move(slice));
  const auto off = static_cast<Counter>(skip);
  return sequence_._insert_inner(pos + skip, RichtextChunk::text(first, value_len_),
                                 IdFull{peer, lamport + static_cast<Lamport>(off), counter + off},
                                 true);
}

uint32_t ListTracker::push_values(ValueSlice slice) {
  const uint32_t first = value_len_;
  const uint64_t len = uint64_t{value_len_} + slice.len();
  if (len > kMaxValues) QUOM_PANIC("list tracker values exceed the u32 index space");
  value_len_ = static_cast<uint32_t>(len);
  if (!values_.empty()) {
    const ValueSlice::Shared* last = values_.back().shared();
    const ValueSlice::Shared* next = slice.shared();
    if (last != nullptr && next != nullptr && last->list.ptr_eq(next->list) &&
        last->end == next->start) {
      ValueSlice joined = ValueSlice::from_shared(last->list, last->start, next->end);
      values_.back() = std::move(joined);
      return first;
    }
  }
  value_starts_.push_back(first);
  values_.push_back(std::move(slice));
  return first;
}

size_t ListTracker::entry_of(uint32_t i) {
  for (size_t e : {last_slice_, last_slice_ + 1}) {
    if (e < values_.size() && value_starts_[e] <= i && i < entry_end(e)) return e;
  }
  auto it = std::upper_bound(value_starts_.begin(), value_starts_.end(), i);
  return static_cast<size_t>(it - value_starts_.begin()) - 1;
}

}  // namespace quom
