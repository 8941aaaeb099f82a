// ListTracker: the sequence tracker of one list or movable list, with the values its inserts
// brought. The tracker keeps positions, ids and visibility only; its text chunks name indexes of
// this store, where each entry is a range of the shared value list an insert op holds (so nothing
// is copied) or a single value.
//
//   ListTracker t;                                  // the placeholder alone, no values
//   t.sequence()._checkout(vv_before_op, false);
//   QUOM_TRY(t.apply_op(rich_insert));             // stores the values, integrates the insert
//   t.for_each_value_in(0, 3, [](const ValueSlice& part, uint32_t offset) { ... });
//
// Indexes stay below 0xFFFFFFFC, the first of the rope's reserved chunk markers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/panic.h"
#include "base/result.h"
#include "quom-internal/change/rich_op.h"
#include "quom-internal/container/richtext/tracker/tracker.h"
#include "quom-internal/op/value_slice.h"

namespace quom {

class ListTracker {
 public:
  // The most values one tracker may store.
  static constexpr uint32_t kMaxValues = 0xFFFFFFFB;

  // A tracker holding only the placeholder, with an empty value store.
  ListTracker();
  ListTracker(const ListTracker&) = delete;
  ListTracker& operator=(const ListTracker&) = delete;
  ListTracker(ListTracker&&) = default;
  ListTracker& operator=(ListTracker&&) = default;

  // Back to the placeholder alone and an empty store.
  void reset();

  // Integrates one insert or delete of a list or movable list, the tracker showing the version
  // the op was made on. An insert integrated before (and hidden by a checkout since) is made
  // visible again and stores nothing; of one integrated in part only the rest is stored and
  // inserted. Deletes count a signed length (negative: backwards from the position). A received
  // position or length that does not fit the tracked sequence is the tracker's refusal; the
  // tracker is then to be discarded. More than kMaxValues values stop the process with "list
  // tracker values exceed the u32 index space". REQUIRES: `op` is a list insert or delete.
  Result<void, richtext::TrackerFailure> apply_op(const RichOp& op);

  // Calls f(const ValueSlice& part, uint32_t offset) for the stored values [start, end), in
  // order, each part lying in one store entry (a single value is taken whole) and `offset` its
  // first index minus `start`. Remembers the last entry used, so that a walk in index order
  // finds each entry in constant time. REQUIRES: start <= end <= value_len().
  template <class F>
  void for_each_value_in(uint32_t start, uint32_t end, F&& f);

  richtext::Tracker& sequence() { return sequence_; }
  const richtext::Tracker& sequence() const { return sequence_; }
  // Values stored, which is also the next free index.
  uint32_t value_len() const { return value_len_; }
  // Store entries; consecutive ranges of one shared list share one.
  size_t entry_count() const { return values_.size(); }

 private:
  Result<void, richtext::TrackerFailure> apply_insert(const RichOp& op, ValueSlice slice,
                                                      size_t pos);
  // Appends the values to the store, extending the last entry when they continue its range.
  // Returns the first index they took.
  uint32_t push_values(ValueSlice slice);
  // The entry holding index `i`. REQUIRES: i < value_len().
  size_t entry_of(uint32_t i);
  uint32_t entry_end(size_t entry) const {
    return entry + 1 < value_starts_.size() ? value_starts_[entry + 1] : value_len_;
  }

  richtext::Tracker sequence_;
  std::vector<uint32_t> value_starts_;  // first index of each entry, ascending
  std::vector<ValueSlice> values_;
  size_t last_slice_ = 0;
  uint32_t value_len_ = 0;
};

template <class F>
void ListTracker::for_each_value_in(uint32_t start, uint32_t end, F&& f) {
  if (end > value_len_ || start > end) QUOM_PANIC("a list tracker chunk outside its value store");
  if (start == end) return;
  size_t entry = entry_of(start);
  uint32_t at = start;
  while (at < end) {
    const uint32_t first = value_starts_[entry];
    const uint32_t stop = std::min(end, entry_end(entry));
    const ValueSlice& slice = values_[entry];
    if (slice.is_inline()) {
      f(slice, at - start);
    } else {
      f(slice.slice(at - first, stop - first), at - start);
    }
    last_slice_ = entry;
    at = stop;
    ++entry;
  }
}

}  // namespace quom
