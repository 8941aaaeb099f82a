// MapState: the current state of one map container. For every key ever set it keeps the last
// value with the (Lamport, peer) of the op that set it (a deleted key keeps a tombstone), and an
// index from the child containers held as values to their keys. Concurrent sets resolve
// last-writer-wins by (Lamport, peer).
//
//   MapState map(idx);
//   map.apply_local_op(raw_set, op);                        // a local set always wins
//   Diff d = map.apply_diff_and_convert(delta, {doc, DiffMode::kImport});
//   map.get("k");                                           // none for a deleted key
//
// Entries and child index stay in inline vectors up to four items (map_entries.h,
// child_containers.h). It keeps the container-state contract of container_state.h.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "quom-common/container_id.h"
#include "quom-common/error.h"
#include "quom-common/internal_string.h"
#include "quom-common/value.h"
#include "quom-internal/container/idx.h"
#include "quom-internal/delta/map_delta.h"
#include "quom-internal/op/op.h"
#include "quom-internal/state/child_containers.h"
#include "quom-internal/state/container_state.h"
#include "quom-internal/state/map_entries.h"

namespace quom {

class MapState {
 public:
  explicit MapState(ContainerIdx idx) : idx_(idx) {}

  ContainerIdx idx() const { return idx_; }
  const MapEntries& entries() const { return entries_; }
  const ChildContainers& child_containers() const { return child_containers_; }
  // The number of keys whose value is present.
  size_t live_count() const { return live_count_; }

  // The value of `key`; none when the key has no entry or is deleted.
  const QuomValue* get(std::string_view key) const;
  // Sets the entry of `key`, keeping the child index and the live count; returns the replaced
  // entry. Used by local ops, diffs and the state decoder.
  std::optional<MapValue> insert(InternalString key, MapValue value);
  // As insert of each set in turn, the i-th as MapValue{sets[i].value, first_lamport + i, peer}
  // (a key given twice ends with its last set), the sets visited in key order, which makes a
  // large batch one pass over the map.
  void insert_all(std::span<const MapSet> sets, Lamport first_lamport, PeerID peer);
  // Removes the entry of `key` entirely, leaving no tombstone (Checkout diffs only).
  void remove(const InternalString& key);

  // ---- The container-state contract (container_state.h) ----------------------------------------
  // Through apply_diff_and_convert, the result dropped.
  Result<void, QuomError> apply_diff(InternalDiff diff, const ApplyContext& ctx);
  // Every diff fits a map.
  Result<void, QuomError> validate_diff(const InternalDiff& diff) const;
  // REQUIRES: a map set (stops the process otherwise). Always succeeds.
  Result<void, QuomError> apply_local_op(const RawOp& raw, const Op& op);
  bool contains_child(const ContainerID& id) const { return child_containers_.get(id) != nullptr; }
  // The key holding the child.
  std::optional<Index> get_child_index(const ContainerID& id) const;
  // The container values of all entries, in key order.
  std::vector<ContainerID> get_child_containers() const;
  // REQUIRES: a Map diff; keys without MapValue only in Checkout mode (stops the process
  // otherwise). Keys are applied in key-byte order, so children register in a fixed order.
  //   Checkout  sets each key, or removes it when it has no MapValue; reports only keys whose
  //             value changed
  //   Linear    sets and reports each key
  //   Import, ImportGreaterUpdates
  //             sets and reports a key only when the incoming (Lamport, peer) is at least the
  //             stored one
  // Reported values are converted: a mergeable-child marker of this map becomes its child
  // container, a container its handle. The state itself keeps the marker.
  Diff apply_diff_and_convert(InternalDiff diff, const ApplyContext& ctx);
  // Every entry, tombstones as deleted keys, converted as above.
  Diff to_diff(const std::weak_ptr<QuomDocInner>& doc) const;
  // The live keys and their values; children as Container values, markers as stored.
  QuomValue get_value() const;
  // No entries at all; tombstones count.
  bool is_state_empty() const { return entries_.empty(); }

 private:
  MapEntries entries_;
  ChildContainers child_containers_;
  size_t live_count_ = 0;
  ContainerIdx idx_;
};

static_assert(ContainerState<MapState>);

}  // namespace quom
