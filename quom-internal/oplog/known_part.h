// The known-part check of imported changes: the part of an incoming batch that the history
// already holds must be identical to what is stored (a peer that reuses its identity for other
// edits is refused with UsedOpID); that part is then cut away, and a change that would skip
// counters of its own peer is refused.
//
//   std::vector<Change> fresh = QUOM_TRY(known_history::check_and_trim_known_part(
//       dag, lookup.get_change, doc_arena, std::move(decoded), blob_arena));
//
// Stored changes are compared segment by segment and ops run by run; the atom-by-atom pass runs
// only to locate a difference. A batch that brings nothing new compares nothing.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "base/result.h"
#include "quom-common/error.h"
#include "quom-common/id.h"
#include "quom-internal/arena/shared_arena.h"
#include "quom-internal/change/change.h"
#include "quom-internal/dag/app_dag.h"
#include "quom-internal/op/op.h"
#include "quom-internal/oplog/change_lookup.h"
#include "quom_rle/rle_vec.h"

namespace quom {

// A position in the op list of one change. The list must outlive the cursor.
class OpCursor {
 public:
  // At the first op whose end (counter + atom length) is greater than `counter`; at the end of
  // the list when no op holds it.
  OpCursor(const RleVec<Op>& ops, Counter counter);

  // The current op; null at the end of the list.
  const Op* get() const { return index_ < len_ ? &(*ops_)[index_] : nullptr; }
  // Moves on to the first op ending after `counter` (never backwards).
  void seek(Counter counter);
  size_t index() const { return index_; }

 private:
  const RleVec<Op>* ops_;
  size_t len_;
  size_t index_;
};

namespace known_history {

// Whether two ops are the same edit: equal containers (the same index when both arenas are one
// object, else equal ContainerIDs, each looked up in its own arena; an index an arena does not
// know makes them unequal) and equal contents by the rule of their kind. Ops of different kinds
// are never equal.
bool op_eq(const SharedArena& arena_a, const SharedArena& arena_b, const Op& a, const Op& b);

// Compares the known part of `changes` (decoded into `incoming_arena`, in blob order) with the
// history: `dag` gives the known version and the shallow root, `get_change` the stored change
// holding an id, `oplog_arena` the arena of stored ops. Returns the changes left after cutting
// away what the history holds, in their order. Errors, with nothing changed:
//   UsedOpID {first id where a change and the history disagree: deps or op content};
//   DecodeError "Invalid change 5@1: its deps are present but 4@1 is not, so it skips counters of
//   its peer" for a change whose deps are known but which starts past its peer's known counter;
//   errors of AppDag::try_import_deps_before_shallow_root, unchanged.
Result<std::vector<Change>, QuomError> check_and_trim_known_part(
    const AppDag& dag, const std::function<std::optional<BlockChangeRef>(const ID&)>& get_change,
    const SharedArena& oplog_arena, std::vector<Change> changes, const SharedArena& incoming_arena);

}  // namespace known_history
}  // namespace quom
