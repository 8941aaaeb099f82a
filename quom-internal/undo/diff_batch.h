// DiffBatch: the diffs of several containers, each container at most once, with the order in
// which the containers first entered the batch. An undo stack row keeps one of these for the
// changes that arrived after its steps, so that a revert can be rebased over all of them.
//
//   DiffBatch later;
//   batch.compose(later);           // batch now does batch, then later
//   batch.transform(applied, false);  // batch now applies after `applied`
//   for (const ContainerID& id : batch.order) apply(batch.diffs.at(id));
//
// No operation takes a lock; callers lock a shared batch around them. Composition and
// transformation touch only containers present in both batches and return at once when either
// batch is empty.
#pragma once

#include <unordered_map>
#include <vector>

#include "quom-common/container_id.h"
#include "quom-internal/event/diff.h"

namespace quom {

struct DiffBatch {
  // Every key of `diffs` once, in the order the containers first entered the batch.
  std::vector<ContainerID> order;
  std::unordered_map<ContainerID, Diff> diffs;

  bool empty() const { return diffs.empty(); }

  // This batch followed by `other`: a container both hold gets other's diff composed onto its
  // own (Diff::compose_ref); one only `other` holds is copied in and appended to the order.
  // An order entry of `other` without a diff stops the process.
  void compose(const DiffBatch& other);
  // Rebases this batch over `other`, made concurrently: each container both hold gets its diff
  // transformed over other's (Diff::transform with `left_priority`). Nothing is added or
  // removed and the order stays.
  void transform(const DiffBatch& other, bool left_priority);
  void clear();
};

}  // namespace quom
