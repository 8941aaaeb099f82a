// The document's transaction slot: opening transactions with their on-commit callback,
// auto-commit, and the commit of whatever the slot holds.
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/panic.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/quom/commit_when_drop.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/quom/renew_txn.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/subscription/on_commit.h"
#include "quom-internal/txn/transaction.h"

namespace quom {
namespace {

constexpr std::string_view kReadonlyDetached =
    "QuomDoc is in readonly detached mode. To make it writable in detached mode, call "
    "`set_detached_editing(true)`.";

}  // namespace

Result<Transaction, QuomError> QuomDoc::txn_with_origin(std::string_view origin) const {
  if (is_readonly_detached()) {
    return err(QuomError::TransactionError{std::string(kReadonlyDetached)});
  }
  Transaction txn = QUOM_TRY(Transaction::new_with_origin(inner_, InternalString(origin)));
  txn.on_commit = on_commit_callback(inner_->observer);
  return txn;
}

namespace {

// Opens the next transaction in the held, empty slot. A document checked out to an older version
// with detached editing on refuses one under a peer that has later operations: with
// `new_peer_if_refused` such edits take a new peer, as switching detached editing on does on a
// detached document. The refused opening left the state outside any transaction, so the
// renewal commits nothing.
// `open()`, run once more under a new peer when `new_peer_if_refused` and it was refused for a
// peer that has later operations.
template <class Open>
auto retried_under_new_peer(const QuomDoc& doc, bool new_peer_if_refused, const Open& open) {
  auto opened = open();
  if (!opened.ok() && new_peer_if_refused &&
      std::holds_alternative<QuomError::ConcurrentOpsWithSamePeerID>(opened.error().variant)) {
    doc.renew_peer_id();
    opened = open();
  }
  return opened;
}

Result<void, QuomError> open_in_slot(const QuomDoc& doc, TxnSlotGuard& slot,
                                     std::optional<CommitOptions> options, bool new_peer_if_refused,
                                     std::optional<Transaction>* committed = nullptr) {
  if (committed != nullptr && committed->has_value() && (*committed)->finished) {
    // The committed transaction opens again as a new one would, keeping its storage.
    Transaction& reused = **committed;
    Result<void, QuomError> renewed =
        retried_under_new_peer(doc, new_peer_if_refused, [&] { return reused.renew(); });
    if (!renewed.ok()) return renewed;
    reused.on_commit = on_commit_callback(doc.inner()->observer);
    if (options) reused.set_options(*options);
    *slot = std::move(reused);
    committed->reset();
    return {};
  }
  Result<Transaction, QuomError> txn =
      retried_under_new_peer(doc, new_peer_if_refused, [&] { return doc.txn_with_origin(""); });
  if (!txn.ok()) return err(std::move(txn).error());
  if (options) txn->set_options(*options);
  *slot = std::move(txn).value();
  return {};
}

}  // namespace

void QuomDoc::start_auto_commit() const {
  (void)start_auto_commit_checked(*this);
}

Result<void, QuomError> start_auto_commit_checked(const QuomDoc& doc) {
  doc.inner()->auto_commit.store(true, std::memory_order_release);
  TxnSlotGuard slot = doc.inner()->txn->lock();
  if (slot->has_value() || doc.is_readonly_detached()) return {};
  return open_in_slot(doc, slot, std::nullopt, /*new_peer_if_refused=*/true);
}

namespace {

// The options _commit returns; it does not fail for a live document.
std::optional<CommitOptions> unwrapped(Result<std::optional<CommitOptions>, QuomError> committed) {
  if (!committed.ok()) QUOM_PANIC("called `Result::unwrap()` on an `Err` value");
  return std::move(committed).value();
}

Result<void, QuomError> renew_in_empty_slot(const QuomDoc& doc,
                                            std::optional<CommitOptions> options,
                                            bool new_peer_if_refused,
                                            std::optional<Transaction>* committed = nullptr) {
  if (!doc.auto_commit() || doc.is_readonly_detached()) return {};
  TxnSlotGuard slot = doc.inner()->txn->lock();
  if (slot->has_value()) return {};
  return open_in_slot(doc, slot, std::move(options), new_peer_if_refused, committed);
}

}  // namespace

Result<void, QuomError> renew_auto_commit_txn(const QuomDoc& doc,
                                              std::optional<CommitOptions> options) {
  return renew_in_empty_slot(doc, std::move(options), /*new_peer_if_refused=*/true);
}

bool try_renew_txn_if_auto_commit(const QuomDoc& doc, std::optional<CommitOptions> options) {
  return renew_in_empty_slot(doc, std::move(options), /*new_peer_if_refused=*/false).ok();
}

void QuomDoc::renew_txn_if_auto_commit(std::optional<CommitOptions> options) const {
  (void)renew_auto_commit_txn(*this, std::move(options));
}

void QuomDoc::renew_txn_if_auto_commit(std::optional<CommitOptions> options,
                                       std::optional<Transaction>& committed) const {
  (void)renew_in_empty_slot(*this, std::move(options), /*new_peer_if_refused=*/true, &committed);
}

void QuomDoc::set_next_commit_options(const CommitOptions& options) const {
  auto slot = inner_->txn->lock();
  if (slot->has_value()) (*slot)->set_options(options);
}

void QuomDoc::reserve_local_ops(size_t more) const {
  auto slot = inner_->txn->lock();
  if (!slot->has_value()) return;
  RleVec<Op>& ops = (*slot)->local_ops();
  if (ops.capacity() - ops.size() < more) ops.reserve(ops.size() + more);
}

std::pair<std::optional<CommitOptions>, std::optional<TxnSlotGuard>> QuomDoc::commit_internal(
    const CommitOptions& options, bool return_pending_options,
    std::optional<Transaction>* committed) const {
  using Out = std::pair<std::optional<CommitOptions>, std::optional<TxnSlotGuard>>;
  if (!auto_commit()) return Out(std::nullopt, inner_->txn->lock());
  for (;;) {
    // Renewed under the commit's locks when asked.
    const bool renew = options.immediate_renew && !is_readonly_detached();
    // With a renewal the slot, the op log, the state and the change store's lock are taken in one
    // atomic step, and released in one once the commit and the renewal are done (the store's
    // earlier when the commit needs more of the history than a typed change's join); otherwise,
    // and for the rarer turns below, the slot alone is held.
    std::optional<QuomMutexTrioGuard<TxnSlot, OpLog, DocState, ChangeStoreInner>> all;
    std::optional<TxnSlotGuard> slot_alone;
    if (renew) {
      all.emplace(*inner_->txn, *inner_->oplog, *inner_->state, *inner_->history_lock);
    } else {
      slot_alone.emplace(inner_->txn->lock());
    }
    // Read again under the slot's lock, which a checkout holds when it detaches the document.
    if (renew != (options.immediate_renew && !is_readonly_detached())) [[unlikely]]
      continue;
    TxnSlot& held_slot = all ? all->first() : **slot_alone;
    // The slot alone, released or not; the op log and the state let go first.
    const auto slot_guard = [&]() -> TxnSlotGuard {
      if (all) {
        TxnSlotGuard slot = all->keep_first();
        all.reset();
        return slot;
      }
      return std::move(*slot_alone);
    };
    if (!held_slot.has_value()) return Out(std::nullopt, slot_guard());

    // Committed in the slot, which stays locked until the commit is done, and renewed there: the
    // next transaction reuses its storage.
    Transaction& txn = *held_slot;
    if (options.origin) txn.origin = *options.origin;
    if (options.timestamp) txn.timestamp = options.timestamp;
    if (options.commit_msg) txn.msg = options.commit_msg;
    const IdSpan span{txn.peer, CounterSpan{static_cast<Counter>(txn.start_counter),
                                            static_cast<Counter>(txn.next_counter)}};
    // Run below, with the slot released; a renewal leaves it with the transaction.
    std::optional<OnCommitFn> on_commit;
    if (!renew) on_commit = std::exchange(txn.on_commit, std::nullopt);
    Result<void, QuomError> renewed;
    std::optional<CommitOptions> pending;
    if (renew) {
      const auto release_store = [&all] { all->release_fourth(); };
      HeldStoreLock store(all->fourth(), inner_->history_lock.get(), release_store);
      pending = txn.commit_and_renew_locked(
          inner_, Transaction::HeldDocLocks{all->second(), all->third(), &store}, renewed);
    } else {
      pending = unwrapped(txn._commit());
    }
    const bool recorded = txn.recording_at_commit();
    if (pending) {
      // A commit's origin is that commit's only.
      if (options.origin) pending->origin.reset();
      if (!return_pending_options) pending.reset();
    }

    // The event delivery finds nothing when the state recorded nothing: typing without
    // subscribers skips it.
    const auto nothing_to_deliver = [&](const std::optional<OnCommitFn>& fn) {
      return fn && !recorded && fn->target<DeliverRecordedEvents>() != nullptr;
    };
    if (renew && !renewed.ok()) [[unlikely]] {
      // The commit stands, but the next transaction did not open under the document's peer (one
      // renewed meanwhile that has later operations than the version shown): renewed as after a
      // commit without renewal, under a new peer if need be. One that still cannot open leaves
      // the slot empty, and the next edit reports why (start_auto_commit_checked).
      TxnSlotGuard slot = slot_guard();
      on_commit = std::exchange(txn.on_commit, std::nullopt);
      std::optional<Transaction> finished(std::move(txn));
      slot->reset();
      (void)open_in_slot(*this, slot, pending, /*new_peer_if_refused=*/true, &finished);
      slot_alone.emplace(std::move(slot));
    } else if (renew) {
      // The callback stayed with the renewed transaction. The document's own delivery, idle,
      // serves it as it is; any other callback runs, and the document's delivery replaces it.
      const auto* own = txn.on_commit ? txn.on_commit->target<DeliverRecordedEvents>() : nullptr;
      if (own == nullptr || own->observer != inner_->observer.get() || recorded) {
        on_commit = std::exchange(txn.on_commit, on_commit_callback(inner_->observer));
      }
      if (pending) txn.set_options(*pending);
    } else {
      if (committed != nullptr) *committed = std::move(txn);
      (*slot_alone)->reset();
    }
    if (nothing_to_deliver(on_commit)) on_commit.reset();

    if (!on_commit) {
      if (options.immediate_renew) return Out(std::move(pending), std::nullopt);
      return Out(std::move(pending), slot_guard());
    }

    // The events are delivered with the slot free: subscribers may edit and commit.
    all.reset();
    slot_alone.reset();
    (*on_commit)(inner_->state, inner_->oplog, span);
    if (options.immediate_renew) return Out(std::move(pending), std::nullopt);
    TxnSlotGuard relocked = inner_->txn->lock();
    if (!relocked->has_value()) return Out(std::move(pending), std::move(relocked));
    // A subscriber opened a transaction meanwhile: it is committed by this call too.
  }
}

CommitWhenDrop::~CommitWhenDrop() {
  {
    auto slot = doc_.inner()->txn->lock();
    if (slot->has_value()) {
      Transaction& txn = **slot;
      if (txn.origin.str().empty()) txn.origin = options_.origin.value_or(InternalString(""));
      if (!txn.msg) txn.msg = std::move(options_.commit_msg);
      if (!txn.timestamp) txn.timestamp = options_.timestamp;
    }
  }
  CommitOptions renew;
  renew.immediate_renew = true;
  auto [pending, slot] = doc_.commit_internal(renew, false);
}

}  // namespace quom
