// AliveContainersCache: the set of containers reachable from a document's retention roots at one
// version, kept by the document state so that exports at an unchanged version reuse it.
#pragma once

#include <cstddef>
#include <memory>
#include <unordered_set>
#include <vector>

#include "quom-internal/container/idx.h"
#include "quom-internal/version/frontiers.h"

namespace quom {

using AliveSet = std::unordered_set<ContainerIdx>;
// Shared with the exports that asked for it; never changed once made.
using SharedAliveSet = std::shared_ptr<const AliveSet>;

// A set is cached only while its estimate stays within this many bytes.
inline constexpr size_t kAliveCacheLimitBytes = 4'194'304;

struct AliveContainersCache {
  // The document state's version when the set was computed.
  Frontiers frontiers;
  // The roots the walk started from, in order.
  std::vector<ContainerIdx> retention_roots;
  SharedAliveSet alive;
};

// The estimated size of caching `alive` computed from `roots`: 4 bytes for each slot of the root
// list's capacity, 12 for each element of the set and each slot of room it has left.
inline size_t alive_cache_estimate(const std::vector<ContainerIdx>& roots, const AliveSet& alive) {
  const auto room =
      static_cast<size_t>(static_cast<float>(alive.bucket_count()) * alive.max_load_factor());
  return 4 * roots.capacity() + 12 * (room > alive.size() ? room : alive.size());
}

}  // namespace quom
