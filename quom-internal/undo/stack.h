// The undo manager's stacks: steps of the document's own operation counters, grouped in rows,
// each row with the composed diffs of the changes that arrived after its steps (its remote
// batch), which a revert of one of those steps must be rebased over.
//
//   Stack undo;
//   undo.push_with_merge({0, 3}, UndoItemMeta{}, false);   // one step, counters [0, 3)
//   undo.compose_remote_event(event.diff);                  // a remote change arrives
//   if (auto popped = undo.pop()) {
//     auto batch = popped->second->lock();                  // the changes after that step
//     ...
//   }
//
// A remote change costs one composition however many steps wait for it: it goes into the back
// row's batch only, and a stack without steps ignores it. Rows separate the steps between which
// remote changes arrived; a push opens a new row only when the back row's batch holds a
// container. None of the operations reports an error; a broken invariant stops the process.
//
// Every operation runs under the undo manager's lock and takes a row's batch mutex only for its
// own duration; the one nesting is pop's (the removed row's batch, then the new back row's).
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "quom-common/id.h"
#include "quom-common/value.h"
#include "quom-internal/event/doc_diff.h"
#include "quom-internal/handler/cursor.h"
#include "quom-internal/sync/mutex.h"
#include "quom-internal/undo/diff_batch.h"

namespace quom {

struct CursorWithPos {
  Cursor cursor;
  uint64_t pos = 0;
  friend bool operator==(const CursorWithPos&, const CursorWithPos&) = default;
};

// What a caller keeps with a step. Nothing in this system fills it: every step has the null
// value and no cursors.
struct UndoItemMeta {
  QuomValue value;
  std::vector<CursorWithPos> cursors;
  friend bool operator==(const UndoItemMeta&, const UndoItemMeta&) = default;
};

// One undo or redo step: the document's own operations with counters in [span.start, span.end).
struct StackItem {
  CounterSpan span;
  UndoItemMeta meta;
  friend bool operator==(const StackItem&, const StackItem&) = default;
};

// A row's remote batch, shared: a popped step holds on to it while the row stays in the stack.
using SharedDiffBatch = std::shared_ptr<sync::Mutex<DiffBatch>>;

struct StackRow {
  std::deque<StackItem> items;  // oldest at the front
  SharedDiffBatch remote;

  // No steps and a new, empty batch that no one else shares.
  static StackRow fresh();
};

class Stack {
 public:
  // One fresh row, size 0.
  Stack();

  // Adds the step to the back row; to a new row when the back row's batch holds any container
  // (even with an empty diff); or, with `can_merge`, extends the back row's newest step when
  // its end is `span.start` (the meta given here is then dropped and the size stays).
  void push_with_merge(CounterSpan span, UndoItemMeta meta, bool can_merge);
  // Removes the newest step and returns it with a handle of its row's batch. Empty rows at the
  // back are removed first, each one's batch composed into the row before it. A row emptied by
  // this pop stays as the back row. None when no step is left; that row's batch is cleared.
  std::optional<std::pair<StackItem, SharedDiffBatch>> pop();
  // Puts a step that pop returned back on the back row. The back row must hold `batch` itself
  // (the same object); otherwise the process stops ("failed undo lost its remote-diff row").
  void restore_popped(StackItem item, const SharedDiffBatch& batch);
  // Folds one event's container diffs, in event order, into the back row's batch: a container's
  // kept change when it has one (none when that is the no-change mark), its diff otherwise.
  // Nothing when the stack holds no step.
  void compose_remote_event(std::span<const ContainerDiff> diffs);
  // Rebases the back row's batch over a diff just applied (left priority off). Nothing when the
  // stack holds no step.
  void transform_based_on_this_delta(const DiffBatch& batch);
  // Drops every row; one fresh row, size 0.
  void clear();
  // Removes the oldest step, and empty rows in front of it; the row it leaves empty is removed,
  // and a fresh row takes the place of the last one. Nothing when the stack holds no step.
  void drop_oldest();

  size_t size() const { return size_; }
  bool is_empty() const { return size_ == 0; }
  // Oldest first; there is always at least one.
  const std::deque<StackRow>& rows() const { return rows_; }

 private:
  std::deque<StackRow> rows_;
  size_t size_ = 0;
};

}  // namespace quom
