// What the shallow and state-only exports need of the document state's alive set.
#pragma once

#include <set>

#include "base/bytes.h"
#include "quom-internal/arena/shared_arena.h"
#include "quom-internal/state/alive_containers_cache.h"

namespace quom::shallow_snapshot {

// The stored keys (ContainerID::to_bytes) of the alive containers. REQUIRES: every index in
// `alive` is registered in `arena` (the process stops otherwise).
std::set<Bytes> alive_indices_to_bytes(const SharedArena& arena, const AliveSet& alive);

}  // namespace quom::shallow_snapshot
