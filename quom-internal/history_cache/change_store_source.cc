#include "quom-internal/history_cache/change_store_source.h"

#include <memory>
#include <optional>
#include <utility>

namespace quom {
namespace {

// The referenced change, keeping its block alive through one shared holder.
std::optional<StoredChange> stored(std::optional<BlockChangeRef> ref) {
  if (!ref) return std::nullopt;
  auto holder = std::make_shared<const BlockChangeRef>(std::move(*ref));
  return StoredChange(holder, &holder->change());
}

}  // namespace

HistoryChangeSource change_store_source(const ChangeStore& store) {
  HistoryChangeSource source;
  source.arena = store.arena();
  source.visit_all_changes = [store](const ChangeVisitor& visit) {
    store.visit_all_changes(visit);
  };
  source.get_change = [store](const ID& id) { return stored(store.get_change(id)); };
  source.get_change_by_lamport_lte = [store](PeerID peer, Lamport lamport) {
    return stored(store.get_change_by_lamport_lte(peer, lamport));
  };
  return source;
}

}  // namespace quom
