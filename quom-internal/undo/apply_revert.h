// The two application steps of a revert. The executor has computed and pre-checked the reverting
// batch C; these turn it into local operations of one fresh transaction that carries a
// RollbackScope, so that finish_undo_rollback (rollback.h) can keep or undo all of it.
//
//   std::optional<uint64_t> scope;               // handed to finish_undo_rollback afterwards
//   {
//     TxnSlotGuard slot = ...;                   // held since the executor's entry commit
//     r = undo::apply_native_undo_plans(refused, slot, doc, scope, batch, plans, remap, elems);
//   }
//   doc.start_auto_commit();
//   if (r.ok()) r = undo::apply_undo_diff(std::move(batch), refused, doc, remap, plans, elems);
//   if (scope) undo::finish_undo_rollback(doc, *scope, r.ok());
//
// Both run on the executor's thread while it holds the document's exclusive transaction gate.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

#include "base/result.h"
#include "quom-common/error.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/quom/doc_inner.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/txn/transaction.h"
#include "quom-internal/undo/diff_batch.h"
#include "quom-internal/undo/movable_list.h"

namespace quom::undo {

// Rollback scope ids of every document of the process; the next scope takes the current value.
extern std::atomic<uint64_t> NEXT_SCOPE_ID;

// Gives `txn` a new RollbackScope (the next scope id, this thread as owner, the transaction's
// next counter and Lamport time) and returns its id. A transaction that already has a scope
// stops the process with "undo must own its rollback scope".
uint64_t begin_apply_diff_scope_with_txn(const QuomDoc& doc, Transaction& txn);

// Opens the state's undo journal for `scope_id`: an empty created-container list (an earlier
// list is dropped) owned by the scope.
void open_undo_journal(DocState& state, uint64_t scope_id);

// The first step. Unless the pre-check refused C: opens a transaction with the empty origin and
// puts it into the slot through `slot`, opens its scope and the state's undo journal for it,
// sets `scope_id`, then applies the native movable-list plans in C's order (containers
// resolved through `containers`) and takes their diffs out of C. Errors:
//   those of txn_with_origin (no scope is opened then)
//   TransactionError "undo transaction is missing"          the slot is empty after installing
//   NotFoundError "MovableList undo container disappeared"  no attached movable list for a plan
//   TransactionError "expected native MovableList undo plan"
//   Plan::apply_native's, at once; plans applied before stay in the transaction
// REQUIRES: `slot` guards doc's transaction slot.
Result<void, QuomError> apply_native_undo_plans(bool precheck_refused, TxnSlotGuard& slot,
                                                const QuomDoc& doc,
                                                std::optional<uint64_t>& scope_id, DiffBatch& batch,
                                                movable_list::PlanMap& plans,
                                                ContainerRemap& containers,
                                                movable_list::ElementRemap& elements);

// The second step: the rest of C through handler::apply_diff, container by container in C's
// order, each resolved through `containers`. A container not remapped and unreachable, or
// remapped to a deleted one, is skipped. A failing container does not stop the others; the last
// error is returned. Errors:
//   EditWhenDetached                 detached without detached editing
//   the second pre-check's refusal   before anything is applied
//   ContainersNotFound {id}          a container without a handle, at once
//   TransactionError "MovableList identity undo requires the transaction guard"  a native plan
//   ContainersNotFound {ids}         normal containers neither the arena nor the state knows,
//                                    after the loop (over any kept error)
// REQUIRES: the caller holds no lock of the document; every id of C's order has a diff.
Result<void, QuomError> apply_undo_diff(DiffBatch batch, bool precheck_refused, const QuomDoc& doc,
                                        ContainerRemap& containers, movable_list::PlanMap& plans,
                                        movable_list::ElementRemap& elements);

// Test seams; empty functions leave the ordinary behaviour.
struct ApplySeams {
  // Right after the transaction went into the slot.
  std::function<void(TxnSlot&)> after_install;
  // On the plans once the native ones were selected.
  std::function<void(movable_list::PlanMap&)> after_native_selection;
  // In place of Plan::apply_native and Plan::apply.
  std::function<Result<void, QuomError>(const movable_list::Plan&, const MovableListHandler&,
                                        Transaction&, ContainerRemap&, movable_list::ElementRemap&)>
      apply_native;
  std::function<Result<void, QuomError>(const movable_list::Plan&, const MovableListHandler&,
                                        const ContainerRemap&, movable_list::ElementRemap&)>
      apply;
};
ApplySeams& apply_seams();

}  // namespace quom::undo
