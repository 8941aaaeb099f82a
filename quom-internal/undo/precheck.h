// The pre-check of a revert: before a reverting batch is applied, decide whether applying it
// would have to create a child container of a kind this engine does not know (an id of kind
// code 5 or more, written by a newer engine). Handler::new_unattached refuses such a child, and
// if that refusal struck half-way through the application, part of the batch would already be
// applied; the check refuses the whole batch up front with the very same error.
//
//   ContainerRemap remap;      // the undo manager's table
//   movable_list::PlanMap plans;  // this revert's movable-list plans
//   QUOM_TRY(undo::check_apply_diff_creates_no_unknown_container(doc, batch, remap, plans));
//   // nothing of `batch` creates an unknown-kind child; apply it
//
// A batch without any unknown-kind child value passes after one walk of its order list, without
// reading the document. Otherwise the check reads the document (handles, parents, reachability,
// current list and map entries, movable-list move plans); it makes no operation and changes none
// of its inputs. Looking containers up may register ids in the arena and load container states,
// as every lookup does.
#pragma once

#include <optional>
#include <unordered_set>

#include "base/result.h"
#include "quom-common/container_id.h"
#include "quom-common/error.h"
#include "quom-internal/event/diff.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/handler/value_or_handler.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/undo/diff_batch.h"
#include "quom-internal/undo/movable_list.h"

namespace quom::undo {

using ContainerIdSet = std::unordered_set<ContainerID>;

struct ResolvedContainer {
  ContainerID id;
  // Whether at least one table entry was followed.
  bool remapped = false;

  friend bool operator==(const ResolvedContainer&, const ResolvedContainer&) = default;
};

// `id` followed through the container remap table to the end of its chain. The table's entries
// always lead to newly created ids, so chains end; a walk is still cut after as many steps as
// the table has entries, so that a broken table cannot hang a revert.
ResolvedContainer resolve_container_remap(const ContainerID& id, const ContainerRemap& remap);

// The child container an entry of a list or map diff names: a handle's id, or the id a plain
// Container value holds; none for any other value.
std::optional<ContainerID> diff_value_container_id(const ValueOrHandler& value);

// Whether a List diff inserts, or a Map diff sets, a container value of an unknown kind
// (mergeable or not). False for every other diff.
bool diff_has_unknown_value(const Diff& diff);

// Refuses `batch` when applying it (handler::apply_diff, and the native movable-list plans for
// the lists `plans` holds a native plan for) would create a child container of an unknown kind:
// ArgErr from handler::unknown_container_creation_err of that child's kind. Containers the batch
// can no longer reach (unreachable in the document, or under a container an earlier diff of the
// batch deletes) are not examined; success returns their ids as the order list names them.
// Errors also: those of MovableListHandler::plan_moves and contains_child, unchanged.
// REQUIRES: every id of batch.order has a diff (the process stops otherwise).
Result<ContainerIdSet, QuomError> check_apply_diff_creates_no_unknown_container(
    const QuomDoc& doc, const DiffBatch& batch, const ContainerRemap& remap,
    const movable_list::PlanMap& plans);

}  // namespace quom::undo
