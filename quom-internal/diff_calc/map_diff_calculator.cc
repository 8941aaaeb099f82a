#include "quom-internal/diff_calc/map_diff_calculator.h"

#include <utility>
#include <vector>

#include "base/panic.h"
#include "quom-internal/oplog/oplog.h"

namespace quom {
namespace {

// Lamport first, then peer as unsigned numbers.
bool greater(const MapValue& a, const MapValue& b) {
  return a.lamp > b.lamp || (a.lamp == b.lamp && a.peer > b.peer);
}

// Why a cached entry's op could not be read back: the store's parse failure when one was met.
QuomError unreadable_entry_error(const OpLog& oplog) {
  if (std::optional<QuomError> corrupt = oplog.change_store().corrupt_block_error()) {
    return *corrupt;
  }
  return QuomError::DecodeDataCorruptionError{};
}

}  // namespace

void MapDiffCalculator::start_tracking(const OpLog&, const VersionVector&, DiffMode mode) {
  touched_keys_.clear();
  mode_ = mode;
}

Result<void, QuomError> MapDiffCalculator::apply_change(const OpLog&, const RichOp& op,
                                                        const VersionVector*) {
  const MapSet* set = op.raw_op().content.as_map();
  if (set == nullptr) QUOM_PANIC("a map diff calculator takes only map sets");
  if (!tracks_newest()) {
    touched_keys_.try_emplace(set->key);
    return {};
  }
  MapValue value{set->value, static_cast<Lamport>(op.lamport() + op.start()), op.peer()};
  auto [it, inserted] = touched_keys_.try_emplace(set->key, value);
  if (!inserted && !(it->second && greater(*it->second, value))) it->second = std::move(value);
  return {};
}

Result<CalcDiffOutput, QuomError> MapDiffCalculator::calculate_diff(
    ContainerIdx, const OpLog& oplog, const DiffCalcVersionInfo& info,
    const OnChildContainer& on_child) {
  if (tracks_newest()) {
    MapDelta delta{std::exchange(touched_keys_, {})};
    return CalcDiffOutput{std::move(delta), std::exchange(mode_, DiffMode::kCheckout)};
  }

  std::vector<std::pair<InternalString, std::optional<MapValue>>> changed;
  {
    auto cache = oplog.history_cache().lock();
    // Builds the cache on first need, from every stored change and the shallow root.
    cache->ensure_shallow_map_seeded(container_);
    const ForCheckout* checkout = cache->checkout();
    if (checkout == nullptr) QUOM_PANIC("the map history cache should exist once built");
    const MapHistoryCache& maps = checkout->map;
    for (auto& [key, unused] : std::exchange(touched_keys_, {})) {
      const std::optional<uint32_t> key_index = maps.key_index(key);
      if (!key_index) continue;
      const MapHistoryCacheEntry* from =
          maps.latest_entry_at_vv(container_, *key_index, info.from_vv);
      const MapHistoryCacheEntry* to = maps.latest_entry_at_vv(container_, *key_index, info.to_vv);
      if (to == nullptr) {
        if (from != nullptr) changed.emplace_back(key, std::nullopt);
        continue;
      }
      if (from != nullptr && from->lamport == to->lamport && from->peer == to->peer) continue;
      std::optional<MapValue> value = MapHistoryCache::entry_info(*to, cache->changes());
      if (!value) return err(unreadable_entry_error(oplog));
      changed.emplace_back(key, std::move(value));
    }
  }

  MapDelta delta;
  delta.updated.reserve(changed.size());
  for (auto& [key, value] : changed) {
    if (value && value->value) {
      if (const ContainerID* child = value->value->get_if<ContainerID>()) on_child(*child);
    }
    delta.updated.emplace(std::move(key), std::move(value));
  }
  return CalcDiffOutput{std::move(delta), DiffMode::kCheckout};
}

void MapDiffCalculator::finish_this_round() {
  touched_keys_.clear();
  mode_ = DiffMode::kCheckout;
}

}  // namespace quom
