// The end of every revert that opened a rollback scope (apply_revert.h). A revert that succeeded
// keeps its operations and loses only the bookkeeping. One that failed part way is cut back to
// where its scope began: the transaction loses the operations, hints and counters made inside
// the scope, and the document state is moved back to the version before them by the history
// machinery itself (the open transaction inserted as a temporary change, diffed back with a
// one-use calculator without events, then taken out of the history again). Containers that the
// rolled-back operations created lose their state, parent link and depth; their ids stay.
//
//   undo::finish_undo_rollback(doc, scope_id, applied.ok());
//
// Everything that cannot be done is a broken invariant and stops the process; there is no error
// result. The transaction stays open; the executor commits it later.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "base/result.h"
#include "quom-common/error.h"
#include "quom-internal/dag/app_dag.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/version/frontiers.h"
#include "quom-internal/version/version_vector.h"

namespace quom::undo {

// Closes the scope `scope_id`. `ok`: drops the transaction's scope (when it is this one) and
// closes the state's undo journal (when this scope owns it). Otherwise the slot must hold a
// transaction with this scope, edited by no other thread ("undo lost its exclusive rollback
// scope" stops the process), and rollback_apply_diff_scope follows.
// REQUIRES: the caller holds no lock of the document.
void finish_undo_rollback(const QuomDoc& doc, uint64_t scope_id, bool ok);

// The failure path. When the slot no longer holds this scope untouched by other threads, warns
// "apply_diff failed while another thread edited the doc; not rolled back", discards the scope
// and the journal and rolls nothing back. Stops the process with "undo rollback must restore the
// document" when the versions, the diff or its application fail, and with "the journal of a
// rolled back apply_diff was replaced" when another scope owns the journal.
void rollback_apply_diff_scope(const QuomDoc& doc, uint64_t scope_id);

// The version vector of `f`. Errors: the graph's loading errors; FrontiersNotFound {id} for the
// first id the graph lacks; NotFoundError "Cannot find the specified version <f's debug form>"
// when every id is there and still no vector comes back.
Result<VersionVector, QuomError> frontiers_to_vv_or_not_found(const AppDag& dag,
                                                              const Frontiers& f);

// Test seams; empty functions leave the ordinary behaviour.
struct RollbackSeams {
  // Between the failure path's first and second test of the slot, with no lock held.
  std::function<void()> between_slot_tests;
  // Before the diff back is computed: an error returned stands for the diff's failure.
  std::function<std::optional<QuomError>()> diff_failure;
  // In place of the graph's vector lookup of frontiers_to_vv_or_not_found's first step.
  std::function<Result<std::optional<VersionVector>, QuomError>(const Frontiers&)> frontiers_to_vv;
};
RollbackSeams& rollback_seams();

}  // namespace quom::undo
