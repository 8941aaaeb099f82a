// An editing trace turned into the op-log history of one text container, for the benchmarks that
// replay histories: one peer per author (agent k is peer k + 1), one change per txn made on the
// union of its parents' versions, with text inserts and deletions at the trace's positions.
// Deletions name their targets by id, so each is resolved at its parent version through a
// sequence tracker checked out there; a deleted range whose ids are not consecutive becomes one
// delete op per run of consecutive ids.
//
//   std::optional<EditTrace> trace = read_edit_trace(path);
//   TraceHistory h = build_trace_history(*trace);
//   for (Change& c : h.changes) oplog.insert_new_change(c, false);   // causal order
#pragma once

#include <vector>

#include "bench/common/edit_trace.h"
#include "quom-internal/arena/append_only_bytes.h"
#include "quom-internal/change/change.h"
#include "quom-internal/container/idx.h"
#include "quom-internal/version/version_vector.h"

namespace quom::bench {

struct TraceHistory {
  ContainerIdx text = ContainerIdx::from_index_and_type(0, ContainerType::Text);
  std::vector<Change> changes;        // in the trace's order, which is causal
  std::vector<VersionVector> before;  // the version each change was made on
  VersionVector end;                  // every change
  AppendOnlyBytes bytes;              // the inserted texts, which the ops slice
};

// REQUIRES: the trace starts empty and its positions and deletions fit the text they edit.
TraceHistory build_trace_history(const EditTrace& trace);

}  // namespace quom::bench
