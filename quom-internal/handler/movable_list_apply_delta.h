// Applying a list delta to an attached movable list (MovableListHandler::plan_moves and
// apply_delta, declared in handler.h). A child container that the delta deletes at one place and
// inserts at another is moved, keeping its id and content; every other inserted child becomes a
// new empty container entered in the caller's container remap.
//
//   ContainerRemap remap;
//   ListDiff delta;
//   delta.push_retain(2).push_insert(ListDeltaValue<ValueOrHandler>{QuomValue(child_id)});
//   QUOM_TRY(list.apply_delta(std::move(delta), remap));
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "base/result.h"
#include "quom-common/container_id.h"
#include "quom-common/error.h"
#include "quom-internal/event/diff.h"
#include "quom-internal/handler/handler.h"

namespace quom {

struct MovePlan {
  // For every item deleting at least one element, in delta order: [start, end) in the old list.
  std::vector<std::pair<size_t, size_t>> deleted_ranges;
  // The old positions of the deleted children that the delta inserts again, ascending.
  std::vector<size_t> moved_from;
  // One entry per child-container insert, in delta order: the old position and id of the deleted
  // child it re-inserts, or none.
  std::vector<std::optional<std::pair<size_t, ContainerID>>> child_inserts;

  friend bool operator==(const MovePlan&, const MovePlan&) = default;
};

// The only forms of the two templates of MovableListHandler (handler.h), defined in
// movable_list_apply_delta.cc.
template <>
Result<MovePlan, QuomError> MovableListHandler::plan_moves<ListDiff>(
    const ListDiff& delta, const ContainerRemap& container_remap) const;
template <>
Result<void, QuomError> MovableListHandler::apply_delta<ListDiff>(
    ListDiff delta, ContainerRemap& container_remap, std::vector<ContainerID>* kept) const;

}  // namespace quom
