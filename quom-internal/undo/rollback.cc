#include "quom-internal/undo/rollback.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "base/diagnostics.h"
#include "base/panic.h"
#include "quom-internal/change/change.h"
#include "quom-internal/diff_calc/diff_calculator.h"
#include "quom-internal/event/internal_doc_diff.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/txn/transaction.h"

namespace quom::undo {

RollbackSeams& rollback_seams() {
  static RollbackSeams seams;
  return seams;
}

Result<VersionVector, QuomError> frontiers_to_vv_or_not_found(const AppDag& dag,
                                                              const Frontiers& f) {
  std::optional<VersionVector> vv;
  if (rollback_seams().frontiers_to_vv) {
    vv = QUOM_TRY(rollback_seams().frontiers_to_vv(f));
  } else {
    vv = QUOM_TRY(dag.try_frontiers_to_vv(f));
  }
  if (vv) return std::move(*vv);
  for (const ID& id : f) {
    std::optional<AppDagNode> node = QUOM_TRY(dag.try_get(id));
    if (!node) return err(QuomError::FrontiersNotFound{id});
  }
  return err(QuomError::NotFoundError{"Cannot find the specified version " + f.debug_string()});
}

namespace {

bool holds_scope(const TxnSlot& slot, uint64_t scope_id) {
  return slot.has_value() && slot->rollback_scope && slot->rollback_scope->scope_id == scope_id;
}

bool holds_untouched_scope(const TxnSlot& slot, uint64_t scope_id) {
  return holds_scope(slot, scope_id) && !slot->rollback_scope->foreign_thread_used;
}

// Closes the state's created-container list and clears the owner, when `scope_id` owns them.
void close_journal_if_owned(const QuomDoc& doc, uint64_t scope_id) {
  auto state = doc.inner()->state->lock();
  if (state->undo_journal_owner != scope_id) return;
  state->store.take_created_empty();
  state->undo_journal_owner.reset();
}

// The transaction cut back to the scope's start counter: operations, hints and counters.
// Returns every operation it held, for the temporary change.
RleVec<Op> cut_transaction(Transaction& txn, const RollbackScope& scope) {
  const int64_t s = scope.start_counter;
  RleVec<Op> all = std::exchange(txn.local_ops(), RleVec<Op>());
  for (const Op& op : all) {
    if (op.ctr_end() <= s) {
      txn.local_ops().push(op);
    } else if (int64_t{op.counter} < s) {
      txn.local_ops().push(op.slice(0, static_cast<size_t>(s - int64_t{op.counter})));
    } else {
      break;
    }
  }

  bool any_removed = false;
  for (const auto& [idx, saved] : scope.saved_hints) {
    if (saved.count == 0) {
      any_removed = true;
      continue;
    }
    if (!txn.event_hints.contains(idx)) QUOM_PANIC("no entry found for key");
    std::vector<EventHint>& hints = txn.event_hints.at(idx);
    if (hints.empty() || hints.size() < saved.count) {
      QUOM_PANIC("a rolled back container's hint list is shorter than when its scope began");
    }
    if (!saved.last) QUOM_PANIC("called `Option::unwrap()` on a `None` value");
    hints.erase(hints.begin() + static_cast<std::ptrdiff_t>(saved.count), hints.end());
    hints.back() = *saved.last;
  }
  if (any_removed) {
    // Containers first touched inside the scope lose their lists; the others keep their order.
    ContainerHints kept;
    for (auto& [idx, hints] : txn.event_hints) {
      auto saved = scope.saved_hints.find(idx);
      if (saved != scope.saved_hints.end() && saved->second.count == 0) continue;
      kept[idx] = std::move(hints);
    }
    txn.event_hints = std::move(kept);
  }

  txn.next_counter = scope.start_counter;
  txn.next_lamport = scope.start_lamport;
  return all;
}

// Moves the state back over the operations made at or after counter `s` (step 8 of the
// rollback). Returns the first failure; the history is restored either way.
std::optional<QuomError> undo_scope_in_history(const QuomDoc& doc, Transaction& txn, RleVec<Op> ops,
                                               int64_t s, OpLog& oplog, DocState& state) {
  const PeerID peer = txn.peer;
  const Frontiers before =
      s == txn.start_counter ? txn.frontiers : Frontiers(ID{peer, static_cast<Counter>(s - 1)});
  oplog.dag().reset_to_txn_start(txn.oplog_frontiers, peer,
                                 static_cast<Counter>(txn.start_counter));

  Change temporary;
  temporary.id = ID{peer, static_cast<Counter>(txn.start_counter)};
  temporary.lamport = static_cast<Lamport>(txn.start_lamport);
  temporary.deps = txn.frontiers;
  temporary.timestamp = txn.timestamp.value_or(0);
  temporary.ops = std::move(ops);
  oplog.begin_import_rollback_with_arena(doc.inner()->arena.checkpoint_for_rollback());
  oplog.insert_new_change(std::move(temporary), /*from_txn=*/false);

  std::optional<QuomError> failure;
  const Frontiers after = state.frontiers;
  Result<VersionVector, QuomError> after_vv = frontiers_to_vv_or_not_found(oplog.dag(), after);
  Result<VersionVector, QuomError> before_vv = frontiers_to_vv_or_not_found(oplog.dag(), before);
  if (!after_vv.ok()) {
    failure = std::move(after_vv).error();
  } else if (!before_vv.ok()) {
    failure = std::move(before_vv).error();
  } else if (rollback_seams().diff_failure &&
             (failure = rollback_seams().diff_failure()).has_value()) {
  } else {
    DiffCalculator calc = DiffCalculator::once();
    Result<DiffCalcResult, QuomError> diff = calc.try_calc_diff_internal(
        oplog, after_vv.value(), after, before_vv.value(), before, nullptr);
    if (!diff.ok()) {
      failure = std::move(diff).error();
    } else {
      DiffCalcResult calculated = std::move(diff).value();
      state.in_transaction = false;
      EventRecorder own = std::exchange(state.recorder, EventRecorder{});
      Result<void, QuomError> applied =
          state.apply_diff(InternalDocDiff{InternalString(""), EventTriggerKind::kCheckout,
                                           std::move(calculated.diffs), before},
                           calculated.mode);
      state.recorder = std::move(own);
      state.in_transaction = true;
      if (!applied.ok()) failure = std::move(applied).error();
    }
  }

  if (oplog.import_rollback()) oplog.rollback_import(state);
  if (s != txn.start_counter) {
    oplog.dag().update_version_on_new_local_op(
        txn.frontiers, ID{peer, static_cast<Counter>(txn.start_counter)},
        static_cast<Lamport>(txn.start_lamport), static_cast<uint64_t>(s - txn.start_counter));
    oplog.refresh_visible_op_count();
  }
  return failure;
}

}  // namespace

void finish_undo_rollback(const QuomDoc& doc, uint64_t scope_id, bool ok) {
  if (ok) {
    auto slot = doc.inner()->txn->lock();
    if (holds_scope(*slot, scope_id)) (*slot)->rollback_scope.reset();
    close_journal_if_owned(doc, scope_id);
    return;
  }
  {
    auto slot = doc.inner()->txn->lock();
    if (!holds_untouched_scope(*slot, scope_id)) {
      QUOM_PANIC("undo lost its exclusive rollback scope");
    }
  }
  if (rollback_seams().between_slot_tests) rollback_seams().between_slot_tests();
  rollback_apply_diff_scope(doc, scope_id);
}

void rollback_apply_diff_scope(const QuomDoc& doc, uint64_t scope_id) {
  auto slot = doc.inner()->txn->lock();
  if (!holds_untouched_scope(*slot, scope_id)) {
    diag::warn("apply_diff failed while another thread edited the doc; not rolled back");
    if (holds_scope(*slot, scope_id)) (*slot)->rollback_scope.reset();
    close_journal_if_owned(doc, scope_id);
    return;
  }
  Transaction& txn = **slot;
  const RollbackScope scope = std::move(*txn.rollback_scope);
  txn.rollback_scope.reset();
  const int64_t s = scope.start_counter;
  const int64_t e = txn.next_counter;
  RleVec<Op> ops = cut_transaction(txn, scope);

  auto oplog = doc.inner()->oplog->lock();
  auto state = doc.inner()->state->lock();
  if (s < e) {
    std::optional<QuomError> failure =
        undo_scope_in_history(doc, txn, std::move(ops), s, *oplog, *state);
    if (failure) {
      QUOM_PANIC("undo rollback must restore the document: " + to_string(*failure));
    }
  }

  std::optional<std::vector<ContainerIdx>> created = state->store.take_created_empty();
  const std::optional<uint64_t> owner = std::exchange(state->undo_journal_owner, std::nullopt);
  if (owner != scope_id) QUOM_PANIC("the journal of a rolled back apply_diff was replaced");
  if (created) {
    for (ContainerIdx idx : *created) state->store.inner().remove_entry(idx);
  }

  doc.inner()->arena.forget_parents_created_since(txn.peer, static_cast<Counter>(s));
  state->dead_cache.dead_under_map_or_list.clear();
  state->forget_alive_in_txn();
  state->dead_cache.dead_under_tree_or_movable_list.clear();
  state->alive_cache.reset();
}

}  // namespace quom::undo
