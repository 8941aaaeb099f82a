// Applying an event diff through the handles: one container's Diff, as events and undo batches
// carry it, becomes ordinary handle operations on that container, so the result is committed,
// synced and undone like any local edit. The revert executor applies each container diff of a
// reverting batch this way.
//
//   ContainerRemap remap;            // the undo manager's table, kept across reverts
//   std::unordered_set<ContainerID> reattached;
//   QUOM_TRY(handler::apply_diff(list, std::move(diff), remap, reattached));
//   // a child the diff brought back now lives under remap.at(old_id)
//
// A child container cannot come back under its old id: a list insertion or map value that is a
// container creates a new empty child of the same kind and records old id -> new id in the
// table, so that the later diffs of the batch, resolved through the table, reach it. Mergeable
// children are re-derived from the parent, key and kind instead. Tree nodes come back under new
// node ids, recorded by their metadata maps' ids. A child that a movable-list diff moves keeps its
// id but is emptied: the batch brings the whole content of every child its diffs show.
#pragma once

#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "quom-common/container_id.h"
#include "quom-common/error.h"
#include "quom-common/id.h"
#include "quom-internal/event/diff.h"
// ContainerRemap: old child container -> the one that re-created it (handler.h).
#include "quom-internal/handler/handler.h"
#include "quom-internal/handler/text_delta.h"

namespace quom {

namespace handler {

// Applies `diff` to the container of `h` inside the document's open transaction (auto-commit
// opens one when needed). Text takes Text diffs, map Map, list and movable list List, tree
// Tree; an unknown-kind handle takes any diff and does nothing. Errors:
//   DecodeError "Invalid diff type for <text|map|list|movable list|tree> container"
//   the first failing handle operation's error; the operations before it stay in the
//   transaction and the rest of the diff is not applied
// REQUIRES: a list handle is attached (the process stops with "not implemented").
Result<void, QuomError> apply_diff(const Handler& h, Diff diff, ContainerRemap& remap,
                                   std::unordered_set<ContainerID>& reattached);

// Writes the map entry `key` whose new value is the container `old_child`: a mergeable child is
// re-derived under this map (its marker written, its id added to `reattached`); any other gets
// a new empty child of its kind. Either way old_child -> the new id is recorded. Errors: those
// of the map write; ArgErr (unknown_container_creation_err) for an unknown kind that is not
// mergeable.
Result<void, QuomError> apply_map_container_diff_value(const MapHandler& map, std::string_view key,
                                                       const ContainerID& old_child,
                                                       ContainerRemap& remap,
                                                       std::unordered_set<ContainerID>& reattached);

// Translates a tree node id through the table by its metadata map's id, to the end of the
// chain. REQUIRES: a followed chain ends in a normal id (the process stops otherwise).
void remap_tree_id(TreeID& id, const ContainerRemap& remap);

// The text handle's form of a Text diff: a retain as Retain, a replace as Insert (when it
// inserts) then Delete (when it deletes); attributes copied, none when the style map is empty.
// Counts stay in the diff's unit.
std::vector<TextDelta> text_diff_to_delta(const TextDiff& diff);

// Records that the child old_id lives as new_id now: from the end of old_id's chain, which an
// earlier re-creation may have started, to new_id; nothing when that end is new_id.
void record_recreated_child(const ContainerID& old_id, const ContainerID& new_id,
                            ContainerRemap& remap);

}  // namespace handler
}  // namespace quom
