// UndoManager: turns every local commit of the document's own peer into one undo step, folds
// remote edits into its stacks, and reverts a step as a new local commit with origin "undo".
// Undo and redo are one operation over the two stacks in opposite directions.
//
//   UndoManager undo(doc);
//   undo.set_max_undo_steps(100);
//   ... edits, commits, imports ...
//   Result<bool, QuomError> done = undo.undo();   // false: paused, nothing to undo, or no change
//   undo.redo();
//
// Lock order: perform takes the document's exclusive transaction gate, then the container
// remap table, then the element remap table, and never holds the inner record while the
// executor runs or a commit delivers events; the listeners take the inner record, then the
// container remap table.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "quom-common/error.h"
#include "quom-common/id.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/sync/mutex.h"
#include "quom-internal/txn/transaction.h"
#include "quom-internal/undo/movable_list.h"
#include "quom-internal/undo/stack.h"
#include "quom-internal/utils/subscription.h"

namespace quom {

struct UndoManagerInner {
  Stack undo;
  Stack redo;
  // Where the next recorded step starts; absent after a checkout.
  std::optional<Counter> next_counter;
  int64_t last_push_time = 0;
  int64_t merge_interval = 0;
  size_t step_limit = std::numeric_limits<size_t>::max();
  std::vector<std::string> excluded_origin_prefixes;
  bool processing = false;
  bool paused = false;
};

// The inner record behind a re-entrant lock: the holding thread may lock it again, but a second
// use while one is active stops the process.
class UndoInnerCell {
 public:
  class Borrow {
   public:
    Borrow(Borrow&& other) noexcept : cell_(std::exchange(other.cell_, nullptr)) {}
    Borrow& operator=(Borrow&&) = delete;
    ~Borrow();
    UndoManagerInner& operator*() const { return cell_->inner_; }
    UndoManagerInner* operator->() const { return &cell_->inner_; }

   private:
    friend class UndoInnerCell;
    explicit Borrow(UndoInnerCell* cell) : cell_(cell) {}
    UndoInnerCell* cell_;
  };
  Borrow borrow();

 private:
  std::recursive_mutex mutex_;
  bool borrowed_ = false;  // under mutex_
  UndoManagerInner inner_;
};

// What the manager shares with its listeners.
struct UndoShared {
  std::atomic<PeerID> peer{0};
  sync::Mutex<ContainerRemap> containers;
  UndoInnerCell inner;
  // Wall-clock milliseconds since the Unix epoch; replaceable for tests.
  std::function<int64_t()> clock;
};

class UndoManager {
 public:
  explicit UndoManager(const QuomDoc& doc);
  UndoManager(const UndoManager&) = delete;
  UndoManager& operator=(const UndoManager&) = delete;
  ~UndoManager();

  void set_max_undo_steps(size_t limit);
  Result<bool, QuomError> undo();
  Result<bool, QuomError> redo();
  bool can_undo() const;
  bool can_redo() const;
  void pause();
  void resume();
  // Commits pending edits and records them. Never fails.
  void record_new_checkpoint();

  // Replaces the wall clock (milliseconds since the Unix epoch).
  void set_clock(std::function<int64_t()> clock);
  // The stacks, for inspection.
  size_t undo_size() const;
  size_t redo_size() const;
  const std::shared_ptr<UndoShared>& shared() const { return shared_; }
  sync::Mutex<undo::movable_list::ElementRemap>& element_remap() { return elements_; }

 private:
  Result<bool, QuomError> perform(bool undo);

  QuomDoc doc_;
  std::shared_ptr<UndoShared> shared_;
  Subscription root_sub_;
  Subscription peer_sub_;
  sync::Mutex<undo::movable_list::ElementRemap> elements_;
};

// The first counter the peer has not used yet in the document's history; 0 for an unknown peer.
Counter get_counter_end(const QuomDoc& doc, PeerID peer);
// Records the step [next counter, latest) on the undo stack, merging by the clock rule, and
// clears the redo stack; trims the undo stack to the step limit.
void record_checkpoint(UndoManagerInner& inner, Counter latest,
                       const std::function<int64_t()>& clock);

}  // namespace quom
