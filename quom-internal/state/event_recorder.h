// EventRecorder: while recording is on, what the document state applied, batched for events.
// Consecutive changes of one origin and trigger kind wait in `pending` as one open batch, which
// starts at `batch_start`; closing it (DocState::convert_current_batch_diff_into_event) turns it
// into one DocDiff in `events`, where the document core takes it from.
//
// A plain record, so that the undo executor can put a recorder of its own in place of the
// document state's for the length of its work. The document state's recording operations
// (doc_state_events.cc) keep its rules: `batch_start` is set whenever recording is on, and a
// batch holds one trigger kind.
#pragma once

#include <optional>
#include <vector>

#include "quom-internal/event/doc_diff.h"
#include "quom-internal/event/internal_doc_diff.h"
#include "quom-internal/version/frontiers.h"

namespace quom {

struct EventRecorder {
  // The records of the open batch, owned, in arrival order.
  std::vector<InternalDocDiff> pending;
  // Finished batches, oldest first.
  std::vector<DocDiff> events;
  // The version at which the open batch starts.
  std::optional<Frontiers> batch_start;
  bool recording = false;
};

}  // namespace quom
