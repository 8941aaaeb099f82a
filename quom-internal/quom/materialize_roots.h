// Which root containers must exist in the state although no diff may show them, and whether an
// import's diff has to be computed again in checkout mode. Checkout and import call these with
// the locks they name held.
//
//   materialize_touched_roots(*state, *calc, doc.arena);      // after a move to the latest version
//   std::optional<IsolatedBatch> b = isolated_scalar_root_batch(*oplog, changes);
//   diffs = QUOM_TRY(recalc_in_checkout_mode_if_needed(*state, *oplog, vv, f, std::move(diffs)));
//   std::vector<ContainerID> roots = QUOM_TRY(pending_root_containers_to_materialize(*oplog,
//   changes));
//
// Roots named as mergeable children (the prefix F0 9F A4 9D ":" and a valid payload) are never
// listed or created here: they exist only as the children of their maps.
#pragma once

#include <optional>
#include <set>
#include <vector>

#include "base/result.h"
#include "quom-common/container_id.h"
#include "quom-common/error.h"
#include "quom-common/internal_string.h"
#include "quom-internal/change/change.h"
#include "quom-internal/event/internal_doc_diff.h"
#include "quom-internal/version/frontiers.h"
#include "quom-internal/version/version_vector.h"

namespace quom {

class DiffCalculator;
class OpLog;
class SharedArena;
struct DocState;

// A batch of received changes that is a history of its own writing plain values into root maps.
struct IsolatedBatch {
  VersionVector vv;                // per peer of the batch, one past its last op
  std::set<InternalString> roots;  // the names of the root maps it writes

  friend bool operator==(const IsolatedBatch&, const IsolatedBatch&) = default;
};

// Creates empty, in the state's store, every plain root container that `calc` holds a calculator
// for and the store lacks. Ids the arena does not know and normal containers are skipped.
void materialize_touched_roots(DocState& state, const DiffCalculator& calc,
                               const SharedArena& arena);

// The batch's end counters and root names when all of these hold, else none: the batch is not
// empty and the history has no shallow root; each change's peer has no op in the history, and
// each peer's changes start at 0 and follow one another; every op is a set or delete of one key
// on a plain root map, setting no container value and no mergeable-child marker; every dependency
// lies inside the batch; and no older history may write one of the roots. A root whose name the
// arena should never hold (empty, or with "/" or NUL) answers none as well.
std::optional<IsolatedBatch> isolated_scalar_root_batch(const OpLog& oplog,
                                                        const std::vector<Change>& changes);

// `diffs` unchanged, unless a movable-list diff names an element by id alone (no value or no
// position) that the state cannot supply: an element of a list the state lacks, or one missing
// from the list it holds. Then the diffs from (from_vv, from_frontiers) to the history's latest
// version computed afresh in checkout mode, or that calculation's error. A movable-list diff for a
// container whose state is of another kind stops the process.
Result<std::vector<InternalContainerDiff>, QuomError> recalc_in_checkout_mode_if_needed(
    DocState& state, const OpLog& oplog, const VersionVector& from_vv,
    const Frontiers& from_frontiers, std::vector<InternalContainerDiff> diffs);

// The plain root containers that the ops of the changes which must wait for missing history
// write, in no fixed order: changes the history already holds, changes whose deps lie before the
// shallow root, changes whose Lamport time their deps already fix, and changes without ops are
// left out. The error is that of the Lamport lookup. An op container the arena does not know
// stops the process ("decoded op container should be registered").
Result<std::vector<ContainerID>, QuomError> pending_root_containers_to_materialize(
    const OpLog& oplog, const std::vector<Change>& changes);

}  // namespace quom
