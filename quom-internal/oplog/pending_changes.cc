#include "quom-internal/oplog/pending_changes.h"

#include <algorithm>
#include <utility>

namespace quom {

const std::vector<PendingChange>* PendingChanges::slot(const ID& dep) const {
  auto peer = changes.find(dep.peer);
  if (peer == changes.end()) return nullptr;
  auto it = peer->second.find(dep.counter);
  return it == peer->second.end() ? nullptr : &it->second;
}

namespace pending_changes {

RemoteChangeApplyState remote_change_apply_state(const VersionVector& vv, const Change& change) {
  const PeerID peer = change.id.peer;
  const Counter known = vv.get(peer);
  if (known >= change.ctr_end()) return AlreadyKnown{};
  if (known < change.id.counter) return WaitingFor{ID{peer, change.id.counter - 1}};
  for (const ID& dep : change.deps) {
    if (vv.get(dep.peer) <= dep.counter) return WaitingFor{dep};
  }
  return Ready{};
}

}  // namespace pending_changes

void PendingChangesRollback::record_push(const PendingChanges& table, const ID& key) {
  if (slots_.contains(key)) return;
  const std::vector<PendingChange>* slot = table.slot(key);
  if (slot == nullptr) {
    slots_.emplace(key, PendingSlotAbsent{});
  } else {
    slots_.emplace(key, PendingSlotLen{slot->size()});
  }
}

void PendingChangesRollback::record_take(const ID& key, const std::vector<PendingChange>& slot) {
  auto it = slots_.find(key);
  if (it == slots_.end()) {
    slots_.emplace(key, PendingSlotReplaced{slot});
    return;
  }
  if (const auto* len = std::get_if<PendingSlotLen>(&it->second)) {
    const size_t n = std::min(len->len, slot.size());
    it->second = PendingSlotReplaced{std::vector<PendingChange>(slot.begin(), slot.begin() + n)};
  }
}

void PendingChangesRollback::rollback(PendingChanges& table) && {
  for (auto& [key, state] : slots_) {
    if (std::holds_alternative<PendingSlotAbsent>(state)) {
      auto peer = table.changes.find(key.peer);
      if (peer != table.changes.end()) peer->second.erase(key.counter);
    } else if (const auto* len = std::get_if<PendingSlotLen>(&state)) {
      auto peer = table.changes.find(key.peer);
      if (peer == table.changes.end()) continue;
      auto slot = peer->second.find(key.counter);
      if (slot != peer->second.end() && slot->second.size() >= len->len) {
        slot->second.resize(len->len);
      }
    } else {
      table.changes[key.peer][key.counter] =
          std::move(std::get<PendingSlotReplaced>(state).changes);
    }
  }
  slots_.clear();
  std::erase_if(table.changes, [](const auto& peer) { return peer.second.empty(); });
}

}  // namespace quom
