// The states a snapshot from outside brought, checked against the document's own history before
// a diff of that history first moves them (module-internal).
//
// A snapshot loads its state section without replaying its history, and the diffs of a later
// checkout or import are positions in the text or list the history shows. A state that disagrees
// with the history would take them at the wrong places and show what neither holds (a style end
// without its start, which no snapshot can store). So each text, list and movable list whose
// state came from outside bytes is compared once with the state its history builds at the
// state's version, the first time a diff is to be applied to it; a disagreement refuses the diff
// before anything changes.
//
//   QUOM_TRY(check_loaded_states(*oplog, *state, diffs));   // then state->apply_diff(...)
#pragma once

#include <vector>

#include "base/result.h"
#include "quom-common/error.h"
#include "quom-internal/event/internal_doc_diff.h"
#include "quom-internal/state/doc_state.h"

namespace quom {

class OpLog;

// Notes every text, list and movable list the store holds in its stored entries as not yet
// checked (DocState::unchecked_loaded), after a snapshot from outside was decoded into it.
void note_loaded_states_unchecked(DocState& state);

// Compares every container of `diffs` not yet checked with the state the history builds for it
// at the state's version (a replay from the empty version, or from the shallow root with its
// stored state): the units of a text with their ids and its rich value, the values of a list with
// their ids, the visible elements of a movable list with their ids and values. The containers that
// agree are checked for good. Errors, the state unchanged: DecodeError "the state of <id> disagrees
// with its history", and the history's replay errors. Nothing to do, at the cost of one test, once
// every loaded container is checked. REQUIRES: the caller holds the op log and the state.
Result<void, QuomError> check_loaded_states_slow(const OpLog& oplog, DocState& state,
                                                 const std::vector<InternalContainerDiff>& diffs);
inline Result<void, QuomError> check_loaded_states(
    const OpLog& oplog, DocState& state, const std::vector<InternalContainerDiff>& diffs) {
  if (state.unchecked_loaded.empty()) [[likely]]
    return {};
  return check_loaded_states_slow(oplog, state, diffs);
}

}  // namespace quom
