// The meet of two versions and the mode of the diff between them. The meet is the set of latest
// operations both versions contain, from which each can be reached by replaying changes forward;
// the mode says how the changes between the two relate (DiffMode).
//
//   auto r = dag::try_find_meet_and_mode(graph, from, to);   // Result<MeetAndMode>
//   if (r.ok() && r.value().meet) replay_from(*r.value().meet);
//
// Every walk goes over runs of operations (OrdIdSpan), newest first, and never follows a run
// whose last lamport is below the one still sought, so it visits only the history between the
// two versions. Nothing is cached between calls; loading errors of the graph are returned
// unchanged. The caller holds the op-log lock for the whole call.
#pragma once

#include <optional>
#include <set>
#include <vector>

#include "base/result.h"
#include "quom-common/error.h"
#include "quom-common/id.h"
#include "quom-internal/dag/app_dag.h"
#include "quom-internal/dag/ord_id_span.h"
#include "quom-internal/diff_calc/diff_mode.h"
#include "quom-internal/version/frontiers.h"

namespace quom {

struct MeetAndMode {
  // None: no usable meet; the caller computes a replay base another way.
  std::optional<Frontiers> meet;
  DiffMode mode = DiffMode::kCheckout;

  friend bool operator==(const MeetAndMode&, const MeetAndMode&) = default;
};

std::ostream& operator<<(std::ostream& os, const MeetAndMode& m);

namespace dag {

// The run of `node` from its first operation up to id. REQUIRES: the node holds id.
OrdIdSpan run_up_to(const AppDagNode& node, const ID& id);

// The runs ending at the dependencies of the span's first operation, the same peer's previous
// operation included (once). None when a dependency is not in the graph; a previous operation
// the graph lacks is left out.
Result<std::optional<std::vector<OrdIdSpan>>, QuomError> deps_to_ord_id_spans(const OrdIdSpan& span,
                                                                              const AppDag& dag);

// Whether the version reaches into history the graph does not hold: a head, or a dependency of
// a head's node, is missing.
Result<bool, QuomError> has_trimmed_history_deps(const Frontiers& f, const AppDag& dag);

// Whether every id of `tips` is an operation of the version `start` (an ancestor of one of its
// ids, or one of them). True for no tips; false when a tip is not in the graph.
Result<bool, QuomError> all_tips_covered_by_ancestors(const AppDag& dag, const Frontiers& start,
                                                      const std::set<ID>& tips);

// Whether every change that `right` holds and `left` does not comes after all of left's heads:
// each place where the new region enters the left version sees every left head.
Result<bool, QuomError> new_region_after_all_left_heads(const AppDag& dag, const Frontiers& left,
                                                        const Frontiers& right);

// The meet of `from` and `to` and the mode of the diff from `from` to `to`.
// REQUIRES: both consist of ids the graph holds (the process stops otherwise).
Result<MeetAndMode, QuomError> try_find_meet_and_mode(const AppDag& dag, const Frontiers& from,
                                                      const Frontiers& to);

}  // namespace dag
}  // namespace quom
