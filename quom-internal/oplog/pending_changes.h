// PendingChanges: remote changes that wait for a missing dependency, parked under the ID of that
// dependency until it arrives. The import parks and releases them; the table outlives the import
// that parked them, so a later import that brings the dependency applies them.
//
//   switch on pending_changes::remote_change_apply_state(dag.vv(), change):
//     AlreadyKnown -> drop it;  Ready -> insert it;  WaitingFor{d} -> park it under d
//
// While an import checkpoint is open, PendingChangesRollback keeps the state of every slot before
// the import first touched it, so that a failed import leaves the table as it was.
#pragma once

#include <cstddef>
#include <map>
#include <unordered_map>
#include <variant>
#include <vector>

#include "quom-common/error.h"
#include "quom-common/id.h"
#include "quom-internal/change/change.h"
#include "quom-internal/version/version_vector.h"

namespace quom {

// One parked remote change.
struct PendingChange {
  Change change;
};

// A parked change that was refused when its dependency landed; the import that released it
// reports it.
struct DroppedChange {
  IdSpan span;
  QuomError error;
  friend bool operator==(const DroppedChange&, const DroppedChange&) = default;
};

// Peer -> counter -> slot: the (peer, counter) of the two keys is the ID of the op the slot's
// changes wait for, and a slot lists them in parking order. No slot is kept empty and no peer
// without slots.
struct PendingChanges {
  using Slots = std::map<Counter, std::vector<PendingChange>>;
  std::unordered_map<PeerID, Slots> changes;

  bool empty() const { return changes.empty(); }
  // The slot waiting for `dep`, or null.
  const std::vector<PendingChange>* slot(const ID& dep) const;
};

namespace pending_changes {

struct AlreadyKnown {
  friend bool operator==(const AlreadyKnown&, const AlreadyKnown&) = default;
};
struct Ready {
  friend bool operator==(const Ready&, const Ready&) = default;
};
// The first missing op the change needs.
struct WaitingFor {
  ID dep;
  friend bool operator==(const WaitingFor&, const WaitingFor&) = default;
};
using RemoteChangeApplyState = std::variant<AlreadyKnown, Ready, WaitingFor>;

// AlreadyKnown when vv covers the change's end; WaitingFor the op just before its start when it
// would leave a gap in its peer's counters, else its first dep vv lacks; Ready otherwise (a change
// starting inside the known part is Ready: the caller trims it).
RemoteChangeApplyState remote_change_apply_state(const VersionVector& vv, const Change& change);

}  // namespace pending_changes

// What a slot held before the open checkpoint first changed it.
struct PendingSlotAbsent {
  friend bool operator==(const PendingSlotAbsent&, const PendingSlotAbsent&) = default;
};
// It held `len` changes and has only been appended to since.
struct PendingSlotLen {
  size_t len = 0;
  friend bool operator==(const PendingSlotLen&, const PendingSlotLen&) = default;
};
// It held exactly these changes, and they have been taken out since.
struct PendingSlotReplaced {
  std::vector<PendingChange> changes;
};
using PendingSlot = std::variant<PendingSlotAbsent, PendingSlotLen, PendingSlotReplaced>;

class PendingChangesRollback {
 public:
  // Before a change is parked under `key`: records the slot's length, or absent when there is no
  // such slot, unless the slot is already recorded.
  void record_push(const PendingChanges& table, const ID& key);
  // Before the slot under `key` is taken out of the table: a length record n becomes replaced by
  // copies of its first n changes, no record becomes replaced by copies of all of them; absent
  // and replaced records stay.
  void record_take(const ID& key, const std::vector<PendingChange>& slot);

  // Puts every recorded slot of `table` back as it was, then removes peers left without slots.
  void rollback(PendingChanges& table) &&;

  const std::unordered_map<ID, PendingSlot>& slots() const { return slots_; }

 private:
  std::unordered_map<ID, PendingSlot> slots_;
};

}  // namespace quom
