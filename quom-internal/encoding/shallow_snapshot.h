// What the exports that write a document's state at another version than the one it shows share:
// the copy of the state store limited to one version's containers, and the return of the
// document to the version it showed. Both run inside QuomDoc::export_inner, which holds the
// transaction slot; their errors are QuomEncodeErrors. The alive keys come from the document
// state's own module (state/shallow_snapshot.h).
//
//   auto state = doc.inner()->state->lock();                   // checked out to the version
//   KvWrapper store = QUOM_TRY(shallow_snapshot::prepare_snapshot_container_state(*state, vv));
//   ...
//   QUOM_TRY(shallow_snapshot::restore_export_doc_state(doc, shown, /*clear_detached=*/!was));
#pragma once

#include "base/result.h"
#include "quom-common/error.h"
#include "quom-internal/state/shallow_snapshot.h"
#include "quom-internal/utils/kv_wrapper.h"
#include "quom-internal/version/frontiers.h"
#include "quom-internal/version/version_vector.h"

namespace quom {

class QuomDoc;
struct DocState;

namespace shallow_snapshot {

// A copy of the state store (flushed first) that keeps every alive container and every container
// created inside `vv` (a normal container whose counter is at least 0 and below its peer's
// counter in `vv`), reachable or not. Errors: UnknownContainer for such a container of a kind this
// build does not know; the converted errors of the alive walk, the flush and a stored key that is
// no container id. REQUIRES: `state` shows the version of `vv`.
Result<KvWrapper, QuomEncodeError> prepare_snapshot_container_state(DocState& state,
                                                                    const VersionVector& vv);

// Checks the document out to `version` (not shrunk) when its state shows another one; then, with
// `clear_detached`, clears the detached flag. A checkout error is returned converted, the flag
// untouched. REQUIRES: the caller holds the transaction slot and none of the other locks.
Result<void, QuomEncodeError> restore_export_doc_state(const QuomDoc& doc, const Frontiers& version,
                                                       bool clear_detached);

}  // namespace shallow_snapshot
}  // namespace quom
