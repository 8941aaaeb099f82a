// The container diffs of a local commit: each container's recorded hints paired, in order, with
// the op atoms they cover, and turned into the user-facing diffs the commit's event carries.
//
//   std::vector<InternalContainerDiff> diffs =
//       hints_to_diffs(change, txn.event_hints, doc);
//
// Containers are visited in ascending index, each hint giving its diffs in order (a list insert
// one diff per op). A Map entry and a Mark style carry the Lamport time of their own op.
#pragma once

#include <memory>
#include <vector>

#include "quom-internal/change/change.h"
#include "quom-internal/container/idx.h"
#include "quom-internal/event/internal_doc_diff.h"
#include "quom-internal/quom/doc_inner.h"
#include "quom-internal/txn/container_hints.h"
#include "quom-internal/txn/event_hint.h"

namespace quom {

using EventHints = ContainerHints;

// One record per diff, with the diff user-facing and mode Linear; child containers in values
// become attached handles of `doc` (registered in its arena). A container with hints and no ops
// gives nothing, and so do ops of a container without hints. Hints and ops that do not pair are
// a broken invariant of the transaction and stop the process ("internal error: entered
// unreachable code: Op/hint length mismatch: " and the hint, or "...: Missing hint for op").
std::vector<InternalContainerDiff> hints_to_diffs(const Change& change, const EventHints& hints,
                                                  const std::shared_ptr<QuomDocInner>& doc);

}  // namespace quom
