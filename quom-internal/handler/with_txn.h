// The shared steps of every handle operation (module-internal): the transaction-slot loop that
// runs a transaction form inside the document's open transaction, and the state lock with a
// container's full state.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "base/panic.h"
#include "base/result.h"
#include "quom-common/error.h"
#include "quom-internal/handler/basic_handler.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/quom/renew_txn.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/txn/transaction.h"

namespace quom::handler {

// Calls `form(txn)` with the document's open transaction while the slot stays locked. Without
// one, a read-only detached document fails with AutoCommitNotStarted; otherwise auto-commit is
// switched on (it opens a transaction) and the slot is tried again: the slot is released first,
// since starting auto-commit takes it, and another thread may take the new transaction meanwhile.
// A transaction that cannot be opened (history unreadable where the state stands) is the error.
template <class F>
auto run_in_txn(const QuomDoc& doc, F&& form) -> std::invoke_result_t<F&, Transaction&> {
  for (;;) {
    {
      TxnSlotGuard slot = doc.inner()->txn->lock();
      if (slot->has_value()) return form(**slot);
      if (doc.is_readonly_detached()) return err(QuomError::AutoCommitNotStarted{});
    }
    if (Result<void, QuomError> started = start_auto_commit_checked(doc); !started.ok()) {
      return err(std::move(started).error());
    }
  }
}

// As run_in_txn, with the slot, the op log and the state locked together in one atomic step and
// released in one: `form(txn, held)` receives the open transaction and `held`, the op log and
// state locks, and must take no document lock. None, with nothing called, when no transaction is
// open: run_in_txn then decides.
template <class F>
auto try_in_txn_holding_doc_locks(const QuomDoc& doc, F&& form)
    -> std::optional<std::invoke_result_t<F&, Transaction&, const Transaction::HeldDocLocks&>> {
  const QuomDocInner& inner = *doc.inner();
  auto all = inner.txn->lock_with(*inner.oplog, *inner.state);
  if (!all.first().has_value()) return std::nullopt;
  return form(*all.first(), Transaction::HeldDocLocks{all.second(), all.third()});
}

// Calls `f(state)` under the document-state lock with the container's full state, decoded or
// created on first use.
template <class F>
decltype(auto) with_state(const BasicHandler& h, F&& f) {
  auto state = h.doc.inner()->state->lock();
  return f(state->store.get_or_create_mut(h.idx));
}

// As with_state, with the container's text state. A state of another kind stops the process.
template <class F>
decltype(auto) with_text_state(const BasicHandler& h, F&& f) {
  auto state = h.doc.inner()->state->lock();
  return f(state->text_state(h.idx));
}

}  // namespace quom::handler
