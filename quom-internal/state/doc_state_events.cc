// Event recording of DocState: the batches of recorded changes, and their conversion into one
// DocDiff per batch.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/diagnostics.h"
#include "base/panic.h"
#include "quom-internal/state/doc_state.h"

namespace quom {
namespace {

// Parent links come from received history and can form a cycle in which every parent holds its
// child; a path that has followed this many links gives up. Depths are 16-bit.
constexpr uint32_t kMaxPathLinks = 65536;

// One container's part of the batch being converted.
struct BatchEntry {
  ContainerIdx idx;
  DiffVariant diff;
  std::optional<KeptChange> kept_change;
  ContainerPath path;
};

[[noreturn]] void cannot_compose() {
  QUOM_PANIC("the diffs of one container in an event batch cannot be composed");
}

// Every recorded diff is user-facing: apply_diff records converted diffs only, and the commit and
// the snapshot import record user-facing ones.
const Diff& user_facing(const DiffVariant& slot) {
  const Diff* diff = slot.as_external();
  if (diff == nullptr) cannot_compose();
  return *diff;
}

// `earlier` made to do what it did, then `later`.
void compose_diffs(DiffVariant& earlier, DiffVariant later) {
  Diff* first = earlier.as_external();
  Diff* second = later.as_external();
  if (first == nullptr || second == nullptr || first->kind() != second->kind()) cannot_compose();
  first->compose_ref(*second);
}

// The kept change of two successive records of one container; a side without one counts with its
// own diff as its change.
std::optional<KeptChange> compose_kept(std::optional<KeptChange> earlier,
                                       const DiffVariant& earlier_diff,
                                       std::optional<KeptChange> later,
                                       const DiffVariant& later_diff) {
  if (!earlier && !later) return std::nullopt;
  KeptChange first =
      earlier ? std::move(*earlier) : KeptChange::from_diff(user_facing(earlier_diff));
  KeptChange second = later ? std::move(*later) : KeptChange::from_diff(user_facing(later_diff));
  if (first.is_no_change()) return second;
  if (second.is_no_change()) return first;
  if (first.diff->kind() != second.diff->kind()) cannot_compose();
  first.diff->compose_ref(*second.diff);
  // Changes that cancel out are no change.
  return KeptChange::from_diff(std::move(*first.diff));
}

// The container's path from a root as the state shows it now; none, with a warning, when some
// parent no longer holds the container on the way or the way ends at no plain root.
std::optional<ContainerPath> path_of(DocState& state, ContainerIdx idx) {
  ContainerPath path;
  ContainerIdx at = idx;
  for (uint32_t links = 0; links < kMaxPathLinks; ++links) {
    ContainerID id = registered_id(state.arena, at);
    // Unknown parents stop the process unless the history can still tell (a creator resolver).
    // A plain root has none: its id says so, without asking the arena again.
    const bool plain_root = id.is_root() && !id.is_mergeable();
    const ParentLink parent = plain_root ? ParentLink() : state.arena.get_parent(at);
    if (parent) {
      std::optional<Index> index = state.get_logical_child_index(*parent, id);
      if (!index) {
        diag::warn("Missing in parent's children");
        return std::nullopt;
      }
      path.emplace_back(std::move(id), std::move(*index));
      at = *parent;
      continue;
    }
    if (id.is_normal()) {
      diag::warn("Missing parent - container is deleted: " + to_string(id));
      return std::nullopt;
    }
    if (id.is_mergeable()) {
      diag::warn("Missing parent - mergeable container is inactive");
      return std::nullopt;
    }
    InternalString name = id.as_root()->name;
    path.emplace_back(std::move(id), Index(std::move(name)));
    std::reverse(path.begin(), path.end());
    return path;
  }
  diag::warn("Missing parent - the parent links above " +
             to_string(registered_id(state.arena, idx)) + " form a cycle");
  return std::nullopt;
}

// The order of a container among those of equal path length: 0 for a root, the counter + 1 for a
// normal container, compared as signed 32-bit numbers. A received counter can be the largest
// one; its key wraps around to the smallest.
int32_t counter_key(const ContainerID& id) {
  const ContainerID::Normal* normal = id.as_normal();
  if (normal == nullptr) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(normal->counter) + 1u);
}

}  // namespace

void DocState::start_recording() {
  if (recorder.recording) return;
  recorder.recording = true;
  recorder.batch_start = frontiers;
}

void DocState::pre_txn(const InternalString& origin, EventTriggerKind by) {
  if (!recorder.recording || recorder.pending.empty()) return;
  const InternalDocDiff& last = recorder.pending.back();
  if (last.origin.str() == origin.str() && last.by == by) return;
  convert_current_batch_diff_into_event();
}

void DocState::record_diff(InternalDocDiff diff) {
  if (!recorder.recording || diff.diff.get().empty()) return;
  if (!recorder.pending.empty() && recorder.pending.back().by != diff.by) {
    QUOM_PANIC("should call pre_txn before record_diff");
  }
  recorder.pending.push_back(std::move(diff).into_owned());
}

void DocState::convert_current_batch_diff_into_event() {
  if (recorder.pending.empty()) return;
  std::vector<InternalDocDiff> batch = std::exchange(recorder.pending, {});
  std::optional<Frontiers> start = std::exchange(recorder.batch_start, std::nullopt);
  if (!start) QUOM_PANIC("an event batch without its start version");
  recorder.batch_start = batch.back().new_version.get();

  DocDiff event{batch.front().origin,
                std::move(*start),
                batch.back().new_version.get(),
                {},
                batch.front().by};

  size_t parts = 0;
  for (const InternalDocDiff& record : batch) parts += record.diff.get().size();
  std::vector<BatchEntry> entries;
  entries.reserve(parts);
  std::unordered_map<ContainerIdx, size_t> entry_of;
  entry_of.reserve(parts);
  // Containers met without a path: the walk is not repeated for their later records.
  std::unordered_set<ContainerIdx> pathless;
  for (InternalDocDiff& record : batch) {
    for (InternalContainerDiff& part : std::move(record.diff).into_owned()) {
      if (auto it = entry_of.find(part.idx); it != entry_of.end()) {
        BatchEntry& entry = entries[it->second];
        entry.kept_change = compose_kept(std::move(entry.kept_change), entry.diff,
                                         std::move(part.kept_change), part.diff);
        compose_diffs(entry.diff, std::move(part.diff));
        continue;
      }
      if (pathless.contains(part.idx)) continue;
      std::optional<ContainerPath> path = path_of(*this, part.idx);
      if (!path) {
        pathless.insert(part.idx);
        continue;
      }
      entry_of.emplace(part.idx, entries.size());
      entries.push_back(BatchEntry{part.idx, std::move(part.diff), std::move(part.kept_change),
                                   std::move(*path)});
    }
  }

  // Roots first, then by counter; containers of equal keys by index, so that events are
  // reproducible. Small keys are sorted, and each entry moved once into its place.
  struct Place {
    size_t depth;
    int32_t counter;
    ContainerIdx idx;
    size_t entry;
  };
  std::vector<ContainerID> ids;
  std::vector<Place> order;
  ids.reserve(entries.size());
  order.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    // The path ends at the container itself.
    ids.push_back(entries[i].path.back().first);
    order.push_back(Place{entries[i].path.size(), counter_key(ids[i]), entries[i].idx, i});
  }
  std::sort(order.begin(), order.end(), [](const Place& a, const Place& b) {
    return std::tie(a.depth, a.counter, a.idx) < std::tie(b.depth, b.counter, b.idx);
  });
  event.diff.reserve(entries.size());
  for (const Place& place : order) {
    BatchEntry& entry = entries[place.entry];
    Diff* diff = entry.diff.as_external();
    if (diff == nullptr) QUOM_PANIC("an event needs a user-facing diff");
    const bool is_unknown = ids[place.entry].container_type().is_unknown();
    event.diff.push_back(ContainerDiff{std::move(ids[place.entry]), std::move(entry.path),
                                       std::move(*diff), std::move(entry.kept_change), entry.idx,
                                       is_unknown});
  }
  recorder.events.push_back(std::move(event));
}

}  // namespace quom
