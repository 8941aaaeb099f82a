// QuomDoc::import_with_history_mode: a blob of another replica merged into this document. The
// transaction slot is held for the whole import and its event delivery; the op log is held for
// the whole import of changes, the state only for short sections under it.
//
// Every import that inserts or parks changes runs under an import checkpoint (unless one is
// already open, whose owner then decides), so that any failure after the first insertion, the
// state's refusal and the diff calculation's included, puts the op log, the registry and the
// parked changes back as they were, and the state is never left without changes the history has.
#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "quom-common/container_id.h"
#include "quom-internal/diff_calc/diff_calculator.h"
#include "quom-internal/encoding/apply_decoded_changes.h"
#include "quom-internal/encoding/blob_header.h"
#include "quom-internal/encoding/fast_snapshot.h"
#include "quom-internal/encoding/fast_updates.h"
#include "quom-internal/event/internal_doc_diff.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/quom/loaded_state_check.h"
#include "quom-internal/quom/materialize_roots.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/txn/transaction.h"

namespace quom {
namespace {

// Whether the import added exactly the batch's changes to `before`, and nothing else.
bool added_exactly(const IsolatedBatch& batch, const VersionVector& before,
                   const VersionVector& now) {
  for (const auto& [peer, counter] : batch.vv) {
    if (now.get(peer) != counter) return false;
  }
  for (const auto& [peer, counter] : now) {
    if (counter != std::max(before.get(peer), batch.vv.get(peer))) return false;
  }
  return true;
}

}  // namespace

Result<ImportStatus, QuomError> QuomDoc::import_with_history_mode(BytesView bytes,
                                                                  const InternalString& origin,
                                                                  bool lenient_values) const {
  // No origin, message or timestamp, no immediate renewal: the slot comes back still held, and
  // the committed transaction is reopened after the import.
  std::optional<Transaction> committed;
  auto [pending, slot] =
      commit_internal(CommitOptions{}, /*return_pending_options=*/true, &committed);
  Result<ImportStatus, QuomError> result = import_without_emitting(bytes, origin, lenient_values);
  // Whatever the result: a failure after the state moved (depends-on-outdated) still delivers.
  emit_events();
  slot.reset();
  renew_txn_if_auto_commit(std::move(pending), committed);
  return result;
}

Result<ImportStatus, QuomError> QuomDoc::import_without_emitting(BytesView bytes,
                                                                 const InternalString& origin,
                                                                 bool lenient_values) const {
  const ParsedBlob parsed = QUOM_TRY(parse_blob_header(bytes));
  switch (parsed.mode) {
    case BlobMode::kDeprecatedUpdates:
      if (inner_->state->lock()->in_transaction) return err(QuomError::ImportWhenInTxn{});
      return err(QuomError::ImportUnsupportedEncodingMode{});
    case BlobMode::kDeprecatedSnapshot:
    case BlobMode::kAuto:
      return err(QuomError::ImportUnsupportedEncodingMode{});
    case BlobMode::kFastSnapshot: {
      bool direct = false;
      {
        auto oplog = inner_->oplog->lock();
        direct = !is_detached() && oplog->dag().vv().empty() && oplog->pending_changes().empty() &&
                 inner_->state->lock()->can_import_snapshot();
      }
      // The held slot keeps other imports out until the load takes the locks again.
      if (direct) return decode_snapshot(*this, parsed.mode, parsed.body, origin);
      return import_changes_and_apply_delta_to_state_if_needed(parsed, lenient_values, origin);
    }
    case BlobMode::kFastUpdates:
      return import_changes_and_apply_delta_to_state_if_needed(parsed, lenient_values, origin);
  }
  return err(QuomError::ImportUnsupportedEncodingMode{});
}

Result<ImportStatus, QuomError> QuomDoc::import_changes_and_apply_delta_to_state_if_needed(
    const ParsedBlob& blob, bool lenient_values, const InternalString& origin) const {
  QuomDocInner& doc = *inner_;
  auto oplog = doc.oplog->lock();

  // A block an earlier lazy load could not parse: the history is damaged, touch nothing.
  if (std::optional<QuomError> corrupt = oplog->change_store().corrupt_block_error()) {
    return err(std::move(*corrupt));
  }
  const ArenaCheckpoint arena_checkpoint = doc.arena.checkpoint_for_rollback();
  auto undo_arena = [&](QuomError e) -> Result<ImportStatus, QuomError> {
    auto state = doc.state->lock();
    oplog->rollback_arena(arena_checkpoint, *state);
    return err(std::move(e));
  };

  Result<std::vector<Change>, QuomError> decoded =
      decode_oplog_changes(*oplog, blob, lenient_values);
  if (!decoded.ok()) return undo_arena(std::move(decoded).error());
  Result<std::vector<Change>, QuomError> trimmed =
      oplog->check_and_trim_known_part_in_arena(std::move(decoded).value(), oplog->arena());
  if (!trimmed.ok()) return undo_arena(std::move(trimmed).error());
  std::vector<Change> changes = std::move(trimmed).value();

  const bool detached = doc.detached.load(std::memory_order_acquire);
  Result<ImportPreflight, QuomError> preflight = oplog->preflight_import_changes(changes, detached);
  if (!preflight.ok()) return undo_arena(std::move(preflight).error());
  const bool applicable_now = preflight->any_applicable;
  const bool depends_on_outdated = preflight->depends_before_shallow_root;
  if (depends_on_outdated && (detached || !applicable_now)) {
    return undo_arena(QuomError::ImportUpdatesThatDependsOnOutdatedVersion{});
  }

  // Opened here unless an import scope is already open; its owner then rolls back or keeps.
  bool guarded = false;
  auto open_checkpoint = [&](std::shared_ptr<const VersionVector> version) {
    if (changes.empty() || oplog->import_rollback().has_value()) return;
    if (version) {
      oplog->begin_import_rollback_with_version(arena_checkpoint, std::move(version));
    } else {
      oplog->begin_import_rollback_with_arena(arena_checkpoint);
    }
    guarded = true;
  };
  auto fail = [&](QuomError e) -> Result<ImportStatus, QuomError> {
    if (guarded) {
      auto state = doc.state->lock();
      oplog->rollback_import(*state);
    } else if (!oplog->import_rollback().has_value()) {
      auto state = doc.state->lock();
      oplog->rollback_arena(arena_checkpoint, *state);
    }
    return err(std::move(e));
  };
  auto keep = [&] {
    if (guarded) oplog->commit_import_rollback();
  };

  if (detached) {
    // History only: the state keeps showing its version; a checkout to the latest brings the
    // changes in.
    open_checkpoint(nullptr);
    Result<ApplyDecodedChangesResult, QuomError> applied =
        apply_decoded_changes_to_oplog(*oplog, std::move(changes));
    if (!applied.ok()) return fail(std::move(applied).error());
    if (guarded) {
      if (Result<void, QuomError> refs = oplog->validate_import_scope(); !refs.ok()) {
        return fail(std::move(refs).error());
      }
    }
    keep();
    return std::move(applied->status);
  }

  if (!applicable_now) {
    // Nothing can be inserted now: the changes are parked, and the roots they write are made to
    // exist, empty, so that handles on them work before the missing history arrives.
    Result<std::vector<ContainerID>, QuomError> roots =
        pending_root_containers_to_materialize(*oplog, changes);
    if (!roots.ok()) return undo_arena(std::move(roots).error());
    open_checkpoint(nullptr);
    Result<ApplyDecodedChangesResult, QuomError> parked =
        apply_decoded_changes_to_oplog(*oplog, std::move(changes));
    if (!parked.ok()) return fail(std::move(parked).error());
    keep();
    if (!roots->empty()) {
      auto state = doc.state->lock();
      for (const ContainerID& id : *roots) state->store.ensure_container(id);
    }
    return std::move(parked->status);
  }

  // The attached way.
  auto before_vv = std::make_shared<const VersionVector>(oplog->dag().vv());
  const Frontiers before_frontiers = oplog->dag().frontiers();
  std::optional<IsolatedBatch> batch = isolated_scalar_root_batch(*oplog, changes);
  if (batch) {
    // A root map the state already holds has a history the batch alone does not show.
    auto state = doc.state->lock();
    for (const InternalString& name : batch->roots) {
      if (state->store.contains_id(ContainerID::new_root(name.str(), ContainerType::Map))) {
        batch.reset();
        break;
      }
    }
  }
  open_checkpoint(before_vv);

  Result<ApplyDecodedChangesResult, QuomError> applied =
      apply_decoded_changes_to_oplog(*oplog, std::move(changes));
  if (!applied.ok()) return fail(std::move(applied).error());

  // Read in place: nothing below changes the graph while the op log stays locked.
  const VersionVector& now_vv = oplog->dag().vv();
  if (now_vv != *before_vv) {
    if (guarded) {
      if (Result<void, QuomError> refs = oplog->validate_import_scope(); !refs.ok()) {
        return fail(std::move(refs).error());
      }
    }
    // Single-use: the document's own calculator keeps the checkout's per-container state.
    DiffCalculator calc = DiffCalculator::once();
    std::shared_ptr<KeptTextTrackers> kept_texts;
    if (batch && !added_exactly(*batch, *before_vv, now_vv)) batch.reset();
    const Frontiers now_frontiers = oplog->dag().frontiers();
    DiffCalcResult calculated;
    if (batch) {
      Result<Frontiers, QuomError> batch_frontiers = oplog->dag().try_vv_to_frontiers(batch->vv);
      if (!batch_frontiers.ok()) return fail(std::move(batch_frontiers).error());
      Result<DiffCalcResult, QuomError> r = calc.try_calc_diff_internal(
          *oplog, VersionVector(), Frontiers(), batch->vv, *batch_frontiers, nullptr);
      if (!r.ok()) return fail(std::move(r).error());
      calculated = std::move(r).value();
      calculated.mode = DiffMode::kImport;
    } else {
      // Only an import that can roll back alone may advance them: an enclosing scope's rollback
      // would take back changes they hold.
      if (guarded) {
        kept_texts = std::exchange(doc.import_texts, nullptr);
        if (!kept_texts) kept_texts = std::make_shared<KeptTextTrackers>();
        calc.use_kept_text_trackers(kept_texts.get());
      }
      Result<DiffCalcResult, QuomError> r = calc.try_calc_diff_internal(
          *oplog, *before_vv, before_frontiers, now_vv, now_frontiers, nullptr);
      if (!r.ok()) return fail(std::move(r).error());
      calculated = std::move(r).value();
    }
    if (std::optional<QuomError> corrupt = oplog->change_store().corrupt_block_error()) {
      return fail(std::move(*corrupt));
    }

    auto state = doc.state->lock();
    auto fail_locked = [&](QuomError e) -> Result<ImportStatus, QuomError> {
      if (guarded) {
        oplog->rollback_import(*state);
      } else if (!oplog->import_rollback().has_value()) {
        oplog->rollback_arena(arena_checkpoint, *state);
      }
      return err(std::move(e));
    };
    Result<std::vector<InternalContainerDiff>, QuomError> diffs = recalc_in_checkout_mode_if_needed(
        *state, *oplog, *before_vv, before_frontiers, std::move(calculated.diffs));
    if (!diffs.ok()) return fail_locked(std::move(diffs).error());
    if (Result<void, QuomError> agree = check_loaded_states(*oplog, *state, *diffs); !agree.ok()) {
      return fail_locked(std::move(agree).error());
    }
    Result<void, QuomError> moved = state->apply_diff(
        InternalDocDiff{origin, EventTriggerKind::kImport, std::move(diffs).value(), now_frontiers},
        calculated.mode);
    if (!moved.ok()) return fail_locked(std::move(moved).error());
    materialize_touched_roots(*state, calc, doc.arena);
    if (kept_texts) doc.import_texts = std::move(kept_texts);
  }

  keep();
  // The applicable part stays, and its batch waits for delivery, as for a full success.
  if (applied->depends_on_outdated) {
    return err(QuomError::ImportUpdatesThatDependsOnOutdatedVersion{});
  }
  return std::move(applied->status);
}

}  // namespace quom
