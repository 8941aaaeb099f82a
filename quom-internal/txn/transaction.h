// Transaction: the open batch of local ops of one document between two commits. Each op takes
// the transaction's peer and next counter and Lamport time, changes the document state at once
// and is kept with its EventHint until the commit turns the batch into one change.
//
//   Transaction txn = QUOM_TRY(Transaction::new_with_origin(doc.inner(), ""));
//   QUOM_TRY(txn.apply_local_op(text_idx, RawListOp(insert), hint, doc));
//   auto slot = doc.inner()->txn->lock();
//   *slot = std::move(txn);                 // callers keep it in the document's slot
//   (*slot)->_commit();                     // one change of the history; a drop commits too
//
// A transaction is used by the holder of its document's transaction slot only. Its operations
// take the op log and then the document state, and release both before returning.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/function_ref.h"
#include "base/result.h"
#include "base/utf8.h"
#include "quom-common/error.h"
#include "quom-common/id.h"
#include "quom-common/internal_string.h"
#include "quom-internal/arena/shared_arena.h"
#include "quom-internal/change/change.h"
#include "quom-internal/container/idx.h"
#include "quom-internal/op/op.h"
#include "quom-internal/op/raw_op.h"
#include "quom-internal/quom/commit_options.h"
#include "quom-internal/quom/doc_inner.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/txn/container_hints.h"
#include "quom-internal/txn/event_hint.h"
#include "quom-internal/txn/op_slot.h"
#include "quom-internal/version/frontiers.h"
#include "quom_rle/rle_vec.h"

namespace quom {

class HeldStoreLock;
class RichtextContainerState;

// A value unique to the calling thread: two marks are equal exactly when taken on one thread.
struct ThreadMark {
  const void* value = nullptr;
  friend bool operator==(const ThreadMark&, const ThreadMark&) = default;
};
ThreadMark current_thread_mark();

// What an undo revert inside the transaction needs to cut the transaction back to where the
// revert began. The transaction only records into it (apply_local_op).
struct RollbackScope {
  struct SavedHints {
    // How many hints the container had when the scope first saw it touched.
    uint64_t count = 0;
    // A copy of its last hint then.
    std::optional<EventHint> last;
  };

  // Per container touched since the scope opened.
  std::unordered_map<ContainerIdx, SavedHints> saved_hints;
  uint64_t scope_id = 0;
  ThreadMark owner_thread;
  // The transaction's next counter and Lamport time when the scope opened.
  int64_t start_counter = 0;
  int64_t start_lamport = 0;
  // Set when an op was applied from a thread other than owner_thread.
  bool foreign_thread_used = false;
};

// Called once after the commit with the document's state, its op log and the span of the
// transaction's ops.
using OnCommitFn = std::function<void(const std::shared_ptr<QuomMutex<DocState>>&,
                                      const std::shared_ptr<QuomMutex<OpLog>>&, const IdSpan&)>;

// The largest Lamport time an op atom may take, and the largest counter after a local op's last
// atom: the state encodings store Lamport minus counter in a signed 32-bit field and read back no
// Lamport above this, and the version vector's counters are Counters.
inline constexpr int64_t kMaxLocalOpStamp = 2147483647;

struct Transaction {
  // Opens a transaction on `doc` with the op log, then the state, locked: hands `origin` to the
  // state (pre_txn, trigger Local), sets its in-transaction flag, and starts at the state's
  // frontiers, this peer's next counter in the history and the next Lamport time of those
  // frontiers. Errors:
  //   DuplicatedTransactionError  the state is in a transaction already (nothing changes)
  //   FrontiersNotFound(id), ConcurrentOpsWithSamePeerID {peer, last_counter, current}
  //       only with detached editing on and a counter above 0: a dependency without a version
  //       vector, or a next counter that does not follow this peer's last counter in the
  //       dependencies' history
  //   the history's lookup errors (a received stored block that does not parse)
  // After every error but the first the in-transaction flag is cleared again. A frontier id the
  // history lacks stops the process. REQUIRES: doc is a full record (QuomDoc built it).
  static Result<Transaction, QuomError> new_with_origin(const std::shared_ptr<QuomDocInner>& doc,
                                                        InternalString origin);

  // A moved-from transaction has no document, so its drop commits nothing.
  Transaction(Transaction&&) = default;
  // Drops the open transaction this held (committing it), then takes `other`'s place.
  Transaction& operator=(Transaction&& other) noexcept;
  // Dropping a transaction that is not finished commits it; a failure of that commit stops the
  // process ("called `Result::unwrap()` on an `Err` value").
  ~Transaction();

  // Applies one op to `container`: gives it (peer, next_counter) and next_lamport, applies it to
  // the state, extends the history's version by it, and records `hint` (merged into the
  // container's last hint when they form one edit). Errors, each leaving the transaction, the
  // state and the history as they were:
  //   UnmatchedContext {expected, found}  `doc` is not this transaction's document
  //   TransactionError "Counter or Lamport overflow: the op would pass 2147483647"
  //       the counter after the op's last atom, or that atom's Lamport time, would pass it
  //   ContainerDeleted {container}         the container is no longer reachable from a root
  //   the state's refusal of the op
  // REQUIRES: the op has at least one atom; the hint covers as many atoms as the op.
  Result<void, QuomError> apply_local_op(ContainerIdx container, RawOpContent content,
                                         EventHint hint, const QuomDoc& doc);

  // An op a handle made from the state it applies to.
  struct LocalOp {
    // Each part built in place from what makes it.
    template <class C, class H>
    LocalOp(C&& c, H&& h) : content(std::forward<C>(c)), hint(std::forward<H>(h)) {}

    RawOpContent content;
    EventHint hint;
  };
  // Fills its second argument with the op, or leaves it empty for none.
  using LocalOpMaker = FunctionRef<Result<void, QuomError>(DocState&, OpSlot<LocalOp>&)>;

  // As apply_local_op, with the op made by `make` under the same op log and state locks, so that
  // a handle reads the state it checks and edits in one lock round trip. An error of `make`, or
  // no op made, leaves everything as it was (the latter returns success). REQUIRES: `make` takes
  // no document lock.
  Result<void, QuomError> apply_local_op_with(ContainerIdx container, const QuomDoc& doc,
                                              LocalOpMaker make);

  // A text op that a text handle made from the state it applies to, with its hint: an insertion,
  // whose text the transaction puts in the arena once the op is accepted, or a deletion. Text ops
  // reach the state without the raw form's conversion, and their hints join the container's list
  // without becoming an EventHint first (merged into the last one, or built in the list).
  struct LocalTextOp {
    struct Insert {
      std::string_view text;  // valid UTF-8 that outlives the call
      Utf8Counts counts;      // of `text`
      uint32_t pos = 0;       // in Unicode scalar values
      EventHint::InsertText hint;
    };
    struct Delete {
      DeleteSpanWithId op;
      EventHint::DeleteText hint;
    };
    explicit LocalTextOp(Insert insert) : content(std::move(insert)) {}
    explicit LocalTextOp(Delete del) : content(del) {}

    std::variant<Insert, Delete> content;
  };
  using LocalTextOpMaker =
      FunctionRef<Result<void, QuomError>(RichtextContainerState&, OpSlot<LocalTextOp>&)>;

  // As apply_local_op_with, for an op on the text `container`, whose state `make` receives. A
  // container that is not a text stops the process. REQUIRES: as apply_local_op_with.
  Result<void, QuomError> apply_local_text_op_with(ContainerIdx container, const QuomDoc& doc,
                                                   LocalTextOpMaker make);
  // The op log and the state of a document, locked by the caller; for a commit, the change
  // store's lock too when the caller took it with them.
  struct HeldDocLocks {
    OpLog& oplog;
    DocState& state;
    HeldStoreLock* store = nullptr;
  };
  // As apply_local_text_op_with, under the caller's locks of `doc`'s op log and state, `held`.
  Result<void, QuomError> apply_local_text_op_with(ContainerIdx container, const QuomDoc& doc,
                                                   const HeldDocLocks& held, LocalTextOpMaker make);
  // Plans a batch of one-atom ops on the text `container` that a text handle works out together:
  // `plan(text, first, record)` receives the text's state and the id the batch's first op takes
  // (each later op takes the next counter and Lamport time), and either returns false having
  // changed nothing and recorded nothing, or hands each op with its hint to `record`, in order,
  // and leaves the state as applying them one by one would. Each op is recorded as apply_local_op
  // would record it; the ops are list ops that hold no inserted content (style anchors, say), so
  // they are stored as they are given. Returns whether a plan was made. No plan is asked for
  // (false, nothing changed) when a rollback scope is open, the container is not a known plain
  // root, or `max_ops` ops could pass the counter or Lamport limit: the handle then applies its ops
  // one by one, with their errors. Errors: UnmatchedContext as apply_local_op. REQUIRES: `plan`
  // records at most `max_ops` ops, fails nowhere once it has recorded one, and takes no document
  // lock; a container that is not a text stops the process.
  using TextOpRecorder = FunctionRef<void(InnerListOp&&, EventHint&&)>;
  using TextBatchPlanner =
      FunctionRef<bool(RichtextContainerState&, const IdFull& first, TextOpRecorder record)>;
  Result<bool, QuomError> apply_local_text_batch(ContainerIdx container, const QuomDoc& doc,
                                                 uint64_t max_ops, TextBatchPlanner plan);

  // Applies `sets` to the map `container` as that many apply_local_op calls of one-atom map sets
  // with EventHint::MapRun hints would, one after the other: the same ops and ids, state and
  // hints, the state taking them in one pass (DocState::apply_local_map_sets). Errors are
  // apply_local_op's for one op of sets.size() atoms, before anything changes (where one call per
  // set would have applied those before the limit). REQUIRES: no value holds a container; a
  // container that is not a map stops the process.
  Result<void, QuomError> apply_local_map_sets(ContainerIdx container, const QuomDoc& doc,
                                               std::vector<MapSet> sets);

  // Reopens this transaction, finished by a commit, in place: as new_with_origin(doc, "") would
  // open a new one, with its errors, keeping the storage of its lists for the next ops. When the
  // state still shows the version that commit made, the counters, Lamport time and timestamp
  // floor follow from the commit without a history lookup. The on-commit callback and the
  // options are the caller's to set again. On failure the transaction stays finished.
  // REQUIRES: finished; the document is alive; the caller holds its transaction slot and no op
  // log or state lock.
  Result<void, QuomError> renew();

  // The options' origin (the empty string when it has none), message and timestamp replace the
  // transaction's; immediate_renew is not the transaction's.
  void set_options(const CommitOptions& options);

  // Turns the transaction into one change of the history (commit.cc) and finishes it. Under the
  // op log lock, then the state lock: the change {local_ops, deps frontiers, id (peer,
  // start_counter), start_lamport, timestamp, msg} goes into the op log (which may fold it into
  // this peer's previous change), the state leaves transaction mode at the change's last id and,
  // while it records events, receives the change's container diffs built from the hints as one
  // Local record with the op log's new frontiers. Then, with every lock released, the on-commit
  // callback still held is called with {peer, start_counter .. next_counter}.
  //
  // The timestamp: the requested one, else the wall clock's second with record_timestamp on, or
  // 0; raised to latest_timestamp. Returns none, or, for a transaction without ops, options
  // carrying its origin (when not empty), message and timestamp with immediate_renew set: the
  // state only leaves transaction mode, and the callback is not called. A finished transaction,
  // or one whose document is gone, returns none and changes nothing. A callback while the
  // document's transaction slot is locked stops the process ("assertion failed:
  // !doc.txn.is_locked()"). Committing the transaction of a live document does not fail.
  // REQUIRES: the caller holds no op log or state lock of the document.
  Result<std::optional<CommitOptions>, QuomError> _commit();

  // As _commit, then as renew() under the same locks; returns _commit's value, since it does not
  // fail, and `renewed` receives the renewal's result (a finished transaction is only renewed).
  // The on-commit callback is neither called nor dropped: it stays with the renewed transaction,
  // for the caller to run or keep. REQUIRES: as renew(); `inner` is this transaction's document.
  std::optional<CommitOptions> commit_and_renew(const std::shared_ptr<QuomDocInner>& inner,
                                                Result<void, QuomError>& renewed) {
    return commit_then(inner, &renewed, nullptr);
  }

  // As commit_and_renew, under the caller's locks of the op log and the state. REQUIRES: as
  // commit_and_renew, but for those two locks, which `held` are.
  std::optional<CommitOptions> commit_and_renew_locked(const std::shared_ptr<QuomDocInner>& inner,
                                                       const HeldDocLocks& held,
                                                       Result<void, QuomError>& renewed) {
    return commit_then(inner, &renewed, &held);
  }

  // False when the state recorded no events at the last commit: the event-delivering on-commit
  // callback would find none to take, so the auto-commit loop need not run it. True before any
  // commit.
  bool recording_at_commit() const { return recording_at_commit_; }

  // The ops applied since open, neighbours merged.
  RleVec<Op>& local_ops() { return pending_.ops; }
  const RleVec<Op>& local_ops() const { return pending_.ops; }

  // Origin of the commit; the origin given at open went to the state.
  InternalString origin;
  std::optional<int64_t> timestamp;
  // The state's frontiers at open: the change's dependencies.
  Frontiers frontiers;
  // The history's latest frontiers at open.
  Frontiers oplog_frontiers;
  std::optional<RollbackScope> rollback_scope;
  std::weak_ptr<QuomDocInner> doc;
  // Per container, its ops' hints in order, neighbours merged.
  ContainerHints event_hints;
  SharedArena arena;
  PeerID peer = 0;
  std::optional<OnCommitFn> on_commit;
  std::shared_ptr<const std::string> msg;  // null: no message
  // The greatest timestamp of the changes holding `frontiers` (0 without frontiers).
  int64_t latest_timestamp = 0;
  // Counters and Lamport times in 64 bits: history received under this peer may bring them near
  // the limit, which apply_local_op checks before an op could pass it.
  int64_t start_counter = 0;
  int64_t next_counter = 0;
  int64_t start_lamport = 0;
  int64_t next_lamport = 0;
  bool finished = false;

 private:
  // What the last _commit recorded: the change's last id and the timestamp of the stored change
  // holding it (the one it joined, if any). Kept only until the next renew().
  struct LastCommit {
    ID last;
    int64_t holder_timestamp = 0;
  };

  // With the op log and the state locked: enters transaction mode (pre_txn with `state_origin`,
  // the in-transaction flag) and starts this transaction at the state's version.
  Result<void, QuomError> open(const QuomDocInner& doc, const OpLog& oplog, DocState& state,
                               const InternalString& state_origin);
  // UnmatchedContext unless `doc` is this transaction's document.
  Result<void, QuomError> check_context(const QuomDoc& doc) const;
  // The part of apply_local_op under the locks, the hint aside.
  Result<void, QuomError> apply_locked(ContainerIdx container, RawOpContent&& content, OpLog& oplog,
                                       DocState& state);
  // The same for a text op. The op log and state locks being held, an insertion's text goes to
  // the arena without the string mutex (shared_arena.h).
  [[gnu::always_inline]] Result<void, QuomError> apply_text_locked(ContainerIdx container,
                                                                   const LocalTextOp& op,
                                                                   RichtextContainerState& text,
                                                                   OpLog& oplog, DocState& state);
  // The refusals of an op of `len` atoms on `container`, before anything changes.
  Result<void, QuomError> check_local_op(ContainerIdx container, uint64_t len, DocState& state);
  // True when check_local_op can refuse nothing and has nothing to note: the op stays within the
  // limits, no rollback scope watches the thread, and the container is a known plain root.
  [[gnu::always_inline]] bool local_op_plainly_allowed(ContainerIdx container, uint64_t len,
                                                       const DocState& state) const;
  // The history's version and this transaction after `op`, of `len` atoms, was applied.
  [[gnu::always_inline]] void record_local_op(Op&& op, uint64_t len, OpLog& oplog, DocState& state);
  // record_local_op's bookkeeping for the op of `counter` and `len` atoms, the transaction's
  // first when `first`, without keeping the op (the caller has put it in place).
  [[gnu::always_inline]] void count_local_op(Counter counter, uint64_t len, bool first,
                                             OpLog& oplog, DocState& state);
  // Records the hint of an op just applied to `container`.
  void record_hint(ContainerIdx container, EventHint&& hint);
  // The same for a text op's hint (EventHint::InsertText or DeleteText), as record_hint would
  // record it as an EventHint.
  template <class TextHint>
  [[gnu::always_inline]] void record_text_hint(ContainerIdx container, TextHint&& hint);
  // With a rollback scope open: saves what `container`'s hints, `hints`, were when the scope
  // first sees the container touched.
  void save_hints_for_rollback(ContainerIdx container, const std::vector<EventHint>& hints);
  // The hint of an op made by a handle, once applied.
  void record_made_hint(ContainerIdx container, LocalOp& made);
  [[gnu::always_inline]] void record_made_hint(ContainerIdx container, LocalTextOp& made);
  // apply_local_op_with and apply_local_text_op_with: `make(state, made)` fills the slot
  // `made` (a LocalOp or LocalTextOp) or leaves it empty, `apply(state, oplog, made)` applies it.
  // apply_local_text_op_with, under the caller's locks when `held` is given.
  [[gnu::always_inline]] Result<void, QuomError> apply_local_text_op_under(
      ContainerIdx container, const QuomDoc& handle_doc, const HeldDocLocks* held,
      LocalTextOpMaker make);
  // With `held`, under the caller's locks.
  template <class Made, class Make, class Apply>
  [[gnu::always_inline]] Result<void, QuomError> make_and_apply(ContainerIdx container,
                                                                const QuomDoc& handle_doc,
                                                                const HeldDocLocks* held,
                                                                Make&& make, Apply&& apply);
  // renew() with the op log and the state locked; with `keep_on_commit`, the on-commit callback
  // stays.
  Result<void, QuomError> reopen(const QuomDocInner& doc, const OpLog& oplog, DocState& state,
                                 bool keep_on_commit = false);
  // reopen(doc, oplog, state, true) under the locks of the commit that recorded `made`, which
  // decides the new start without a look at the history (a peer renewed meanwhile aside). Inline
  // in commit.cc, its one caller. REQUIRES: that commit had ops.
  [[gnu::always_inline]] Result<void, QuomError> reopen_after_commit(const QuomDocInner& doc,
                                                                     const OpLog& oplog,
                                                                     DocState& state,
                                                                     const LastCommit& made);
  // reopen()'s emptying of what the transaction held.
  void clear_for_reopen(bool keep_on_commit);
  // open()'s entry of the state into transaction mode.
  void enter_txn_mode(DocState& state, const InternalString& state_origin);
  // _commit, and with `renewed` given, the renewal under the commit's locks. `owner` is this
  // transaction's document, held by the caller: the event diffs take it without locking the weak
  // reference again. With `held`, the caller's op log and state locks are the commit's.
  // REQUIRES: `held` only with `renewed`.
  std::optional<CommitOptions> commit_then(const std::shared_ptr<QuomDocInner>& owner,
                                           Result<void, QuomError>* renewed,
                                           const HeldDocLocks* held);

  std::optional<LastCommit> last_commit_;
  bool recording_at_commit_ = true;
  // The change the commit hands to the op log: the local ops go straight into it, so that a commit
  // moves none of them, and it keeps their storage for the next transaction.
  Change pending_;

  // Starts from the document's arena: a default arena would build a whole empty one per
  // transaction, only to be replaced.
  explicit Transaction(SharedArena doc_arena) : arena(std::move(doc_arena)) {}
};

}  // namespace quom
