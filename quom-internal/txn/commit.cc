// The commit of a transaction into one change, and the drop that commits an open one.
#include "quom-internal/txn/transaction.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/panic.h"
#include "quom-internal/dag/app_dag.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/txn/commit_clock.h"
#include "quom-internal/txn/hint_diffs.h"

namespace quom {
namespace {

// The most ops whose storage a commit keeps for the next transaction.
constexpr size_t kKeptOpCapacity = 256;

}  // namespace

Transaction::~Transaction() {
  if (finished) return;
  if (!_commit().ok()) QUOM_PANIC("called `Result::unwrap()` on an `Err` value");
}

Transaction& Transaction::operator=(Transaction&& other) noexcept {
  if (this != &other) {
    // The old value is dropped as a whole, so that a field added later cannot be forgotten here.
    std::destroy_at(this);
    std::construct_at(this, std::move(other));
  }
  return *this;
}

void Transaction::enter_txn_mode(DocState& state, const InternalString& state_origin) {
  // A state that records nothing has no batch to close: typing skips the call.
  if (state.recorder.recording) state.pre_txn(state_origin, EventTriggerKind::kLocal);
  state.in_transaction = true;
  state.forget_alive_in_txn();
}

inline Result<void, QuomError> Transaction::reopen_after_commit(const QuomDocInner& inner,
                                                                const OpLog& oplog, DocState& state,
                                                                const LastCommit& made) {
  if (state.peer->load(std::memory_order_acquire) != peer) [[unlikely]] {
    // The peer was renewed while this transaction was open: the next one starts afresh.
    last_commit_ = made;
    return reopen(inner, oplog, state, /*keep_on_commit=*/true);
  }
  // clear_for_reopen less what the commit already emptied: its ops went to the op log, its
  // message into the change.
  event_hints.clear();
  rollback_scope.reset();
  timestamp.reset();
  // As open() finds it after a commit: the history's version of this peer ends at next_counter
  // and the state shows the change's last id, the next Lamport time follows the last op.
  enter_txn_mode(state, InternalString(""));
  frontiers = Frontiers(made.last);
  oplog_frontiers = oplog.dag().frontiers();
  latest_timestamp = made.holder_timestamp;
  start_counter = next_counter;
  start_lamport = next_lamport;
  origin = InternalString("");
  finished = false;
  return {};
}

Result<std::optional<CommitOptions>, QuomError> Transaction::_commit() {
  const std::shared_ptr<QuomDocInner> inner = doc.lock();
  if (!inner) return std::optional<CommitOptions>();
  return commit_then(inner, nullptr, nullptr);
}

std::optional<CommitOptions> Transaction::commit_then(const std::shared_ptr<QuomDocInner>& owner,
                                                      Result<void, QuomError>* renewed,
                                                      const HeldDocLocks* held) {
  const QuomDocInner& inner = *owner;
  // `body(oplog, state)` under the op log and state locks: the caller's, or both taken here in one
  // atomic step (a typed character's commit pays for each lock more than for most of its work).
  const auto under_locks = [&](auto&& body) {
    if (held != nullptr) return body(held->oplog, held->state);
    auto locked = inner.oplog->lock_with(*inner.state);
    return body(locked.first(), locked.second());
  };
  // The caller's hold of the change store's lock serves the op log's insert of a typed change
  // only; everything else here may reach the store, or take locks ordered before it.
  HeldStoreLock* const store = held != nullptr ? held->store : nullptr;
  const auto let_go_of_store = [store] {
    if (store != nullptr) store->let_go();
  };
  recording_at_commit_ = true;  // unknown until the state is read below
  if (finished) {
    let_go_of_store();
    if (renewed != nullptr) {
      under_locks([&](OpLog& oplog, DocState& state) {
        *renewed = reopen(inner, oplog, state, /*keep_on_commit=*/true);
      });
    }
    return std::optional<CommitOptions>();
  }
  finished = true;

  if (pending_.ops.empty()) {
    let_go_of_store();
    CommitOptions options;
    if (!origin.str().empty()) options.origin = origin;
    options.commit_msg = msg;
    options.timestamp = timestamp;
    options.immediate_renew = true;
    if (renewed != nullptr) {
      under_locks([&](OpLog& oplog, DocState& state) {
        state.in_transaction = false;
        recording_at_commit_ = state.recorder.recording;
        *renewed = reopen(inner, oplog, state, /*keep_on_commit=*/true);
      });
    } else {
      auto state = inner.state->lock();
      state->in_transaction = false;
      recording_at_commit_ = state->recorder.recording;
    }
    return std::optional(std::move(options));
  }

  Change& change = pending_;
  change.deps = std::move(frontiers);
  change.id = ID{peer, static_cast<Counter>(start_counter)};
  change.lamport = static_cast<Lamport>(start_lamport);
  change.timestamp = 0;
  change.commit_msg = std::move(msg);
  const bool reopened = under_locks([&](OpLog& locked_oplog, DocState& locked_state) {
    OpLog* const oplog = &locked_oplog;
    DocState* const state = &locked_state;
    if (timestamp) {
      change.timestamp = *timestamp;
    } else if (oplog->configure().record_timestamp->load(std::memory_order_acquire)) {
      change.timestamp = commit_timestamp_now();
    }
    // A change is never older than what it depends on.
    change.timestamp = std::max(change.timestamp, latest_timestamp);

    std::vector<InternalContainerDiff> diffs;
    recording_at_commit_ = state->recorder.recording;
    // The hints stay, with their storage, for the renewal or the next reopen to clear.
    if (recording_at_commit_) {
      let_go_of_store();
      diffs = hints_to_diffs(change, event_hints, owner);
    }
    // The ops run from start_counter to next_counter, which the op checks keep within a Counter.
    const ID last{peer, static_cast<Counter>(next_counter - 1)};
    // A change joined to its peer's last one is left as it was: its ops' storage is kept.
    const int64_t holder_timestamp =
        oplog->insert_new_change(std::move(change), /*from_txn=*/true,
                                 static_cast<size_t>(next_counter - start_counter), store);
    // Mostly left empty by the op log (the ops moved out, the storage kept): the test spares the
    // call.
    if (!change.ops.empty()) change.ops.clear();
    // A change the op log split into blocks leaves storage sized for all its ops: after a bulk
    // load that would stay with the document for the few ops of each later transaction.
    if (change.ops.capacity() > kKeptOpCapacity) change.ops.release();
    const LastCommit made{last, holder_timestamp};
    if (renewed == nullptr) last_commit_ = made;

    state->in_transaction = false;
    state->frontiers = Frontiers(last);
    if (recording_at_commit_) {
      state->record_diff(InternalDocDiff{origin, EventTriggerKind::kLocal, std::move(diffs),
                                         oplog->dag().frontiers()});
    }
    // The next transaction opens at once, under the same locks, and keeps the callback, for its
    // caller. A peer renewed meanwhile makes it look into the history.
    if (renewed == nullptr) return false;
    if (state->peer->load(std::memory_order_acquire) != peer) let_go_of_store();
    *renewed = reopen_after_commit(inner, *oplog, *state, made);
    return true;
  });
  if (reopened) return std::optional<CommitOptions>();

  if (on_commit) {
    // Taken out, so that it runs once; the span is still this transaction's, which no renewal
    // moved.
    const std::optional<OnCommitFn> callback = std::exchange(on_commit, std::nullopt);
    const IdSpan span{
        peer, CounterSpan{static_cast<Counter>(start_counter), static_cast<Counter>(next_counter)}};
    // The slot's holder would deadlock against whatever the callback does with the document.
    if (inner.txn->is_locked()) QUOM_PANIC("assertion failed: !doc.txn.is_locked()");
    (*callback)(inner.state, inner.oplog, span);
  }
  return std::optional<CommitOptions>();
}

}  // namespace quom
