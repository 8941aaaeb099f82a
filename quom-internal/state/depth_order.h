// Puts the container records of a diff in container-tree order, parents before their children,
// so that a child's state is changed only once its parent shows it.
#pragma once

#include <vector>

#include "quom-internal/arena/shared_arena.h"
#include "quom-internal/event/internal_doc_diff.h"

namespace quom {

// Sorts `records` by their container's depth in `arena` (roots 1), a record whose depth is not
// known first, keeping the given order among equal depths. Sorts (depth, position) pairs and then
// moves each record once; up to 20 records by insertion.
void order_by_depth(std::vector<InternalContainerDiff>& records, const SharedArena& arena);

}  // namespace quom
