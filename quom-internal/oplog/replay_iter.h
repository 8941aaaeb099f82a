// The replay of history between two versions for the version diff: the mode, the replay base,
// and an iterator over every change from the base to the union of the two versions, in causal
// order, each with the version just before it.
//
//   auto r = oplog::try_iter_from_replay_base_causally(dag, changes, from_vv, from, to_vv, to);
//   while (auto item = r.value().iter.next()) {
//     if (!item->ok()) return item->error();
//     const ChangeReplayItem& it = item->value();
//     feed(*it.change, it.start, it.end, *it.vv.borrow());   // ops with counters in [start, end)
//   }
//
// The iterator walks graph nodes in causal order (DagCausalIter) and inside a node moves from
// change to change, looking each one up by id; parts of changes below the base are skipped by
// starting at the base's counter. One version vector serves the whole iteration.
#pragma once

#include <optional>

#include "base/result.h"
#include "quom-common/error.h"
#include "quom-internal/dag/app_dag.h"
#include "quom-internal/dag/causal_iter.h"
#include "quom-internal/diff_calc/diff_mode.h"
#include "quom-internal/oplog/change_lookup.h"
#include "quom-internal/oplog/replay_mode.h"
#include "quom-internal/oplog/shared_vv.h"
#include "quom-internal/version/frontiers.h"
#include "quom-internal/version/version_vector.h"

namespace quom {

struct ChangeReplayItem {
  BlockChangeRef change;
  Counter start = 0;  // the first counter to replay
  // Where replay of the current node stops; not cut to the change's own end: the consumer takes
  // the change's operations whose counters lie in [start, end).
  Counter end = 0;
  // The version just before the change's first operation; overwritten by the next step.
  SharedVersionVector vv;
};

class ChangeReplayIter {
 public:
  // Built by oplog::try_iter_from_replay_base_causally: `causal` has not yielded yet; changes of a
  // peer below its start_vv entry or at and above its end_vv entry are left out.
  ChangeReplayIter(const AppDag& dag, ChangeLookup changes, DagCausalIter causal,
                   VersionVector start_vv, VersionVector end_vv);

  // The next change; none at the end. An error is yielded once, and the iteration is over.
  // REQUIRES: no borrow of an earlier item's vector is still held (the process stops otherwise).
  std::optional<Result<ChangeReplayItem, QuomError>> next();

 private:
  DagCausalIter causal_;
  SharedVersionVector vv_;
  const AppDag* dag_;
  ChangeLookup changes_;
  VersionVector start_vv_;
  VersionVector end_vv_;
  std::optional<AppDagNode> node_;
  Counter counter_ = 0;  // where the next item starts inside node_; 0: at its first operation
};

struct ReplayFromBase {
  // Set when the fast path decided the mode: the containers the concurrent branch of `from`
  // touched.
  std::optional<ContainerIdxSet> containers;
  VersionVector replay_base_vv;
  DiffMode mode = DiffMode::kCheckout;
  bool replay_base_is_critical = false;
  ChangeReplayIter iter;
};

namespace oplog {

// Decides the mode, chooses the replay base and starts the iterator over the changes between it
// and from ∪ to. A target id the graph does not hold fails with FrontiersNotFound; errors of the
// graph and the change store are returned. The graph and the store must outlive the iterator and
// stay unchanged while it is used (the caller holds the op-log lock).
Result<ReplayFromBase, QuomError> try_iter_from_replay_base_causally(
    const AppDag& dag, const ChangeLookup& changes, const VersionVector& from_vv,
    const Frontiers& from, const VersionVector& to_vv, const Frontiers& to);

}  // namespace oplog
}  // namespace quom
