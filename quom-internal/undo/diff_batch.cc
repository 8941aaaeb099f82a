#include "quom-internal/undo/diff_batch.h"

#include "base/panic.h"

namespace quom {

void DiffBatch::compose(const DiffBatch& other) {
  if (other.empty()) return;
  for (const ContainerID& id : other.order) {
    auto theirs = other.diffs.find(id);
    if (theirs == other.diffs.end()) QUOM_PANIC("no entry found for key");
    auto [mine, inserted] = diffs.try_emplace(id, theirs->second);
    if (inserted) {
      order.push_back(id);
    } else {
      mine->second.compose_ref(theirs->second);
    }
  }
}

void DiffBatch::transform(const DiffBatch& other, bool left_priority) {
  if (empty() || other.empty()) return;
  // Walk the smaller map and look up in the other.
  if (other.diffs.size() < diffs.size()) {
    for (const auto& [id, theirs] : other.diffs) {
      auto mine = diffs.find(id);
      if (mine != diffs.end()) mine->second.transform(theirs, left_priority);
    }
    return;
  }
  for (auto& [id, diff] : diffs) {
    auto theirs = other.diffs.find(id);
    if (theirs != other.diffs.end()) diff.transform(theirs->second, left_priority);
  }
}

void DiffBatch::clear() {
  order.clear();
  diffs.clear();
}

}  // namespace quom
