// Checkout: the state moves to another version of the history, which itself never changes. The
// diffs come from the document's own (kept) diff calculator; states a snapshot from outside
// brought are first checked against the history, and the state validates the whole batch before
// it applies any of it, so a failed checkout leaves the state where it was.
#include <optional>
#include <string>
#include <utility>

#include "quom-internal/dag/shrink_frontiers.h"
#include "quom-internal/diff_calc/diff_calculator.h"
#include "quom-internal/event/internal_doc_diff.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/quom/loaded_state_check.h"
#include "quom-internal/quom/materialize_roots.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/txn/transaction.h"

namespace quom {

Result<void, QuomError> QuomDoc::_checkout_without_emitting(const Frontiers& frontiers,
                                                            bool to_shrink_frontiers) const {
  return _checkout_without_emitting_with_event(
      frontiers, to_shrink_frontiers, InternalString("checkout"), EventTriggerKind::kCheckout);
}

Result<void, QuomError> QuomDoc::_checkout_without_emitting_with_event(const Frontiers& frontiers,
                                                                       bool to_shrink_frontiers,
                                                                       InternalString origin,
                                                                       EventTriggerKind by) const {
  QuomDocInner& doc = *inner_;
  // Only whether someone holds the slot: every caller does, and a test cannot tell who.
  if (!doc.txn->is_locked()) {
    return err(QuomError::TransactionError{"checkout requires the transaction mutex to be held"});
  }
  const Frontiers from = doc.state->lock()->frontiers;
  if (from == frontiers) {
    const bool latest = doc.oplog->lock()->dag().frontiers() == frontiers;
    doc.detached.store(!latest, std::memory_order_release);
    return {};
  }

  // Held to the end, in the document's lock order; released calculator first.
  auto oplog = doc.oplog->lock();
  const AppDag& dag = oplog->dag();
  if (dag.is_before_shallow_root(frontiers)) {
    return err(QuomError::SwitchToVersionBeforeShallowRoot{});
  }
  const Frontiers to =
      to_shrink_frontiers ? QUOM_TRY(version::try_shrink_frontiers(frontiers, dag)) : frontiers;
  if (from == to) return {};
  auto state = doc.state->lock();
  auto calc = doc.diff_calculator->lock();

  const VersionVector& latest_vv = dag.vv();
  for (const ID& id : to) {
    if (id.counter < 0 || !latest_vv.contains(id.peer) || id.counter >= latest_vv.get(id.peer)) {
      return err(QuomError::FrontiersNotFound{id});
    }
  }
  const std::optional<VersionVector> from_vv = QUOM_TRY(dag.try_frontiers_to_vv(from));
  if (!from_vv) {
    return err(
        QuomError::NotFoundError{"Cannot find the current state version " + from.debug_string()});
  }
  const std::optional<VersionVector> to_vv = QUOM_TRY(dag.try_frontiers_to_vv(to));
  if (!to_vv) {
    return err(QuomError::NotFoundError{"Cannot find the specified version " + to.debug_string()});
  }

  DiffCalcResult calculated =
      QUOM_TRY(calc->try_calc_diff_internal(*oplog, *from_vv, from, *to_vv, to, nullptr));
  QUOM_TRY(check_loaded_states(*oplog, *state, calculated.diffs));
  // Set before the state changes and left set should the change be refused: callers that return
  // to the latest version restore the flag themselves.
  doc.detached.store(true, std::memory_order_release);
  QUOM_TRY(state->apply_diff(
      InternalDocDiff{std::move(origin), by, std::move(calculated.diffs), to}, calculated.mode));
  if (*to_vv == latest_vv) materialize_touched_roots(*state, *calc, doc.arena);
  return {};
}

Result<void, QuomError> QuomDoc::_checkout_to_latest_without_commit_with_event(
    InternalString origin) const {
  const Frontiers latest = inner_->oplog->lock()->dag().frontiers();
  QUOM_TRY(_checkout_without_emitting_with_event(latest, false, std::move(origin),
                                                 EventTriggerKind::kImport));
  emit_events();
  if (inner_->config.detached_editing->load(std::memory_order_acquire)) renew_peer_id();
  inner_->detached.store(false, std::memory_order_release);
  return {};
}

}  // namespace quom
