// The replay base of a diff between two versions: a version both contain, from which every
// change up to their union is replayed in causal order (replay_iter.h).
//
//   VersionVector end = oplog::merged_vv(from_vv, to_vv);
//   auto base = oplog::try_replay_base(dag, changes, from_vv, from, to_vv, to, meet, end);
//
// The meet is the base when there is one. Otherwise the intersection of the two vectors is
// lowered until no change between it and the union starts below it; when its heads reproduce it
// exactly, they are the base and it is critical. Failing that, the latest single-head critical
// version of the two versions serves. The base is never below the start of a shallow history.
#pragma once

#include <optional>

#include "base/result.h"
#include "quom-common/error.h"
#include "quom-internal/dag/app_dag.h"
#include "quom-internal/oplog/change_lookup.h"
#include "quom-internal/version/frontiers.h"
#include "quom-internal/version/version_vector.h"

namespace quom {

struct ReplayBase {
  Frontiers frontiers;
  VersionVector vv;
  // The base is the empty version, or heads that reproduce the lowered intersection exactly.
  bool critical = false;

  friend bool operator==(const ReplayBase&, const ReplayBase&) = default;
};

namespace oplog {

// from_vv ∪ to_vv: the per-peer maximum, where the replay ends.
VersionVector merged_vv(const VersionVector& from_vv, const VersionVector& to_vv);

// The replay base for the meet found by the mode decision (none: no usable meet). Errors of the
// graph and the change store are returned. A base whose vector the graph cannot compute stops
// the process.
Result<ReplayBase, QuomError> try_replay_base(const AppDag& dag, const ChangeLookup& changes,
                                              const VersionVector& from_vv, const Frontiers& from,
                                              const VersionVector& to_vv, const Frontiers& to,
                                              const std::optional<Frontiers>& meet,
                                              const VersionVector& merged);

}  // namespace oplog
}  // namespace quom
