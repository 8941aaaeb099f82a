#include "quom-internal/history_cache/map_history_cache.h"

#include <limits>
#include <tuple>
#include <utility>

#include "base/panic.h"

namespace quom {

bool MapEntryOrder::operator()(const MapHistoryCacheEntry& a, const MapHistoryCacheEntry& b) const {
  return std::tuple(a.container.to_u32(), a.key, a.lamport, a.peer) <
         std::tuple(b.container.to_u32(), b.key, b.lamport, b.peer);
}

uint32_t MapHistoryCache::register_key(const InternalString& key) {
  return static_cast<uint32_t>(keys_.register_value(key));
}

std::optional<uint32_t> MapHistoryCache::key_index(const InternalString& key) const {
  std::optional<size_t> index = keys_.find(key);
  if (!index) return std::nullopt;
  return static_cast<uint32_t>(*index);
}

void MapHistoryCache::insert(const RichOp& rich) {
  const Op& op = rich.raw_op();
  const MapSet* set = op.content.as_map();
  if (set == nullptr) QUOM_PANIC("internal error: entered unreachable code");
  entries_.insert(MapHistoryCacheEntry{
      .container = op.container,
      .key = register_key(set->key),
      .lamport = static_cast<Lamport>(rich.lamport() + rich.start()),
      .peer = rich.peer(),
      .source = HistoryEntryFromOp{static_cast<Counter>(op.counter + rich.start())},
  });
}

void MapHistoryCache::record_shallow_root_state_entry(ContainerIdx container,
                                                      const InternalString& key,
                                                      const MapValue& value) {
  entries_.insert(MapHistoryCacheEntry{
      .container = container,
      .key = register_key(key),
      .lamport = value.lamp,
      .peer = value.peer,
      .source = HistoryEntryFromShallowRoot<std::optional<QuomValue>>{value.value},
  });
}

const MapHistoryCacheEntry* MapHistoryCache::latest_entry_at_vv(ContainerIdx container,
                                                                uint32_t key,
                                                                const VersionVector& vv) const {
  MapHistoryCacheEntry last{.container = container,
                            .key = key,
                            .lamport = std::numeric_limits<Lamport>::max(),
                            .peer = std::numeric_limits<PeerID>::max(),
                            .source = HistoryEntryFromOp{}};
  MapHistoryCacheEntry first{
      .container = container, .key = key, .lamport = 0, .peer = 0, .source = HistoryEntryFromOp{}};
  auto begin = entries_.lower_bound(first);
  for (auto it = entries_.upper_bound(last); it != begin;) {
    --it;
    const auto* from_op = std::get_if<HistoryEntryFromOp>(&it->source);
    if (from_op == nullptr || from_op->counter < vv.get(it->peer)) return &*it;
  }
  return nullptr;
}

std::optional<MapValue> MapHistoryCache::entry_info(const MapHistoryCacheEntry& entry,
                                                    const HistoryChangeSource& changes) {
  const auto* from_op = std::get_if<HistoryEntryFromOp>(&entry.source);
  if (from_op == nullptr) {
    const auto& root =
        std::get<HistoryEntryFromShallowRoot<std::optional<QuomValue>>>(entry.source);
    return MapValue{root.value, entry.lamport, entry.peer};
  }
  std::optional<StoredChange> change = changes.get_change(ID{entry.peer, from_op->counter});
  const Op* op = change ? op_with_counter(**change, from_op->counter) : nullptr;
  if (op == nullptr) return std::nullopt;
  const MapSet* set = op->content.as_map();
  if (set == nullptr) QUOM_PANIC("internal error: entered unreachable code");
  return MapValue{set->value, entry.lamport, entry.peer};
}

}  // namespace quom
