// The mode decision for a replay between two versions: Linear at once for a target that extends
// the start inside one peer's run of the graph (a peer's next edit, the common import of live
// editing), a fast path for concurrent branches that touch disjoint containers (when the target
// holds the start version), then the meet search (dag/find_common_ancestor.h), then the upgrade
// of a checkout whose target is ahead of or concurrent with its start to an import.
//
//   auto r = oplog::decide_replay_mode(dag, changes, from_vv, from, to_vv, to);
//   // r.value().containers is set only when the fast path decided
//
// Only reads; errors of the graph and the change store are returned unchanged. Runs under the
// op-log lock.
#pragma once

#include <optional>
#include <ostream>
#include <set>

#include "base/result.h"
#include "quom-common/error.h"
#include "quom-internal/container/idx.h"
#include "quom-internal/dag/app_dag.h"
#include "quom-internal/diff_calc/diff_mode.h"
#include "quom-internal/oplog/change_lookup.h"
#include "quom-internal/version/frontiers.h"
#include "quom-internal/version/version_vector.h"

namespace quom {

using ContainerIdxSet = std::set<ContainerIdx>;

struct ReplayMode {
  std::optional<Frontiers> meet;  // none: no usable meet
  DiffMode mode = DiffMode::kCheckout;
  // Set only by the fast path: the containers that the concurrent branch of `from` touched.
  std::optional<ContainerIdxSet> containers;

  friend bool operator==(const ReplayMode&, const ReplayMode&) = default;
};

std::ostream& operator<<(std::ostream& os, const ReplayMode& m);

namespace oplog {

// Whether the mode decision and the replay base may take their shortcuts (on unless a test
// turns them off to compare the two paths). Set it only while no replay runs.
bool replay_shortcuts_enabled();
void set_replay_shortcuts_for_test(bool enabled);

// REQUIRES: from/to consist of ids the graph holds, and from_vv/to_vv are their vectors.
Result<ReplayMode, QuomError> decide_replay_mode(const AppDag& dag, const ChangeLookup& changes,
                                                 const VersionVector& from_vv,
                                                 const Frontiers& from, const VersionVector& to_vv,
                                                 const Frontiers& to);

}  // namespace oplog
}  // namespace quom
