// The finished events of a document: one DocDiff per closed batch of changes, holding one composed
// diff per container with the container's path from a root.
//
//   DocDiff          origin and trigger of the batch's first change, the versions before and
//                    after the batch, and its ContainerDiffs, roots first
//   ContainerDiff    one container: its id and index, its path, its user-facing diff composed
//                    over the batch, and the kept change when that diff is the whole state
//
//   for (const ContainerDiff& c : event.diff) {
//     c.path.front().first;   // a root container
//     c.path.back().first;    // c.id itself
//   }
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "quom-common/container_id.h"
#include "quom-common/internal_string.h"
#include "quom-internal/container/idx.h"
#include "quom-internal/event/diff.h"
#include "quom-internal/event/index.h"
#include "quom-internal/event/internal_doc_diff.h"
#include "quom-internal/version/frontiers.h"

namespace quom {

// From a root container down to the container itself: each container with its place in its
// parent (for the root, its name as a key). Its length is the container's depth.
using ContainerPath = std::vector<std::pair<ContainerID, Index>>;

struct ContainerDiff {
  ContainerID id;
  ContainerPath path;
  Diff diff;
  std::optional<KeptChange> kept_change;
  ContainerIdx idx;
  // The container's kind is one this engine does not know.
  bool is_unknown = false;

  // What this container changed, where the changes of several events are composed: the kept
  // change's diff when it has one, nothing for the no-change mark, `diff` without a kept change.
  const Diff* change() const {
    if (!kept_change) return &diff;
    return kept_change->diff ? &*kept_change->diff : nullptr;
  }
};

struct DocDiff {
  InternalString origin;
  // The version before the batch and after it; the `to` of one event is the `from` of the next.
  Frontiers from;
  Frontiers to;
  std::vector<ContainerDiff> diff;
  EventTriggerKind by = EventTriggerKind::kLocal;
};

}  // namespace quom
