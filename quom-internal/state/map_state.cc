#include "quom-internal/state/map_state.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "base/panic.h"
#include "quom-common/mergeable.h"

namespace quom {

namespace {

// The Lamport timestamp reported with a key removed by a checkout: no op set that state.
constexpr IdLp kRemovedKeyIdLp{0, std::numeric_limits<Lamport>::max()};

// A reported value: a mergeable-child marker of this map (own id known) becomes its child
// container, and a container becomes its handle.
std::optional<ValueOrHandler> convert(const std::optional<ContainerID>& own,
                                      const InternalString& key,
                                      const std::optional<QuomValue>& value,
                                      const std::shared_ptr<QuomDocInner>& doc) {
  if (!value) return std::nullopt;
  QuomValue v = own ? translate_mergeable_marker_value(*own, key.str(), *value) : *value;
  return ValueOrHandler::from_value(std::move(v), doc);
}

const ContainerID* map_child_of(const std::optional<QuomValue>& value) {
  return value ? value->get_if<ContainerID>() : nullptr;
}

// A batch's set by the first eight bytes of its key (zero past its end), read as one number.
struct Place {
  uint64_t prefix;
  uint32_t index;
};

// The first eight bytes of `key` (zero past its end) read as one number, the first byte highest.
uint64_t prefix_of(std::string_view key) {
  if (key.size() >= 8) {
    uint64_t word;
    std::memcpy(&word, key.data(), sizeof word);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    return word;
  }
  uint64_t prefix = 0;
  for (size_t b = 0; b < 8; ++b) {
    prefix = (prefix << 8) | (b < key.size() ? static_cast<unsigned char>(key[b]) : 0u);
  }
  return prefix;
}

// From this many sets on, a batch's order is found by radix sort.
constexpr size_t kRadixSortFrom = 256;

// Sorts `order` by prefix, keeping the order of equal prefixes: a pass per byte from the lowest,
// skipping a byte that all prefixes share. The passes take turns between the places held and as
// many more past them. REQUIRES: room for twice the places held (no allocation here).
void sort_by_prefix(std::vector<Place>& order) {
  const size_t n = order.size();
  std::array<std::array<uint32_t, 256>, 8> counts{};
  for (const Place& place : order) {
    for (size_t b = 0; b < 8; ++b) ++counts[b][(place.prefix >> (8 * b)) & 0xFF];
  }
  order.resize(2 * n);
  Place* from = order.data();
  Place* to = from + n;
  for (size_t b = 0; b < 8; ++b) {
    std::array<uint32_t, 256>& count = counts[b];
    if (count[(from[0].prefix >> (8 * b)) & 0xFF] == n) continue;
    uint32_t start = 0;
    for (uint32_t& c : count) start += std::exchange(c, start);
    for (size_t i = 0; i < n; ++i) to[count[(from[i].prefix >> (8 * b)) & 0xFF]++] = from[i];
    std::swap(from, to);
  }
  if (from != order.data()) std::copy(from, from + n, order.data());
  order.resize(n);
}

}  // namespace

const QuomValue* MapState::get(std::string_view key) const {
  const MapValue* entry = entries_.get(key);
  return entry != nullptr && entry->value ? &*entry->value : nullptr;
}

std::optional<MapValue> MapState::insert(InternalString key, MapValue value) {
  const bool present = value.value.has_value();
  std::optional<ContainerID> child;
  if (const ContainerID* id = map_child_of(value.value)) {
    child = *id;
    child_containers_.insert(*id, key);
  }
  std::optional<MapValue> old = entries_.insert(std::move(key), std::move(value));
  if (!old) {
    if (present) ++live_count_;
    return old;
  }
  if (const ContainerID* old_child = map_child_of(old->value)) {
    if (!child || *child != *old_child) child_containers_.remove(*old_child);
  }
  if (old->value && !present) --live_count_;
  if (!old->value && present) ++live_count_;
  return old;
}

void MapState::insert_all(std::span<const MapSet> sets, Lamport first_lamport, PeerID peer) {
  // The sets' order by key, the later of equal keys after the earlier, sorted without moving
  // them: by the keys' first eight bytes read as one number (most keys differ there), then by the
  // whole keys where those are equal, then by place.
  std::vector<Place> order;
  // A large batch's sort takes as much room again.
  order.reserve(sets.size() < kRadixSortFrom ? sets.size() : 2 * sets.size());
  for (size_t i = 0; i < sets.size(); ++i) {
    order.push_back({prefix_of(sets[i].key.str()), static_cast<uint32_t>(i)});
  }
  const auto before = [&](const Place& a, const Place& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    const auto by_key = sets[a.index].key <=> sets[b.index].key;
    return by_key != 0 ? by_key < 0 : a.index < b.index;
  };
  // Sets written in key order need no sort.
  if (!std::is_sorted(order.begin(), order.end(), before)) {
    if (order.size() < kRadixSortFrom) {
      std::sort(order.begin(), order.end(), before);
    } else {
      // A sheet's cells come row by row, far from key order: sorted by prefix a byte at a time
      // (stable, so places stay in order), then each run of one prefix by its whole keys.
      sort_by_prefix(order);
      for (size_t from = 0; from < order.size();) {
        size_t to = from + 1;
        while (to < order.size() && order[to].prefix == order[from].prefix) ++to;
        if (to - from > 1) {
          std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(from),
                           order.begin() + static_cast<std::ptrdiff_t>(to),
                           [&](const Place& a, const Place& b) {
                             return sets[a.index].key < sets[b.index].key;
                           });
        }
        from = to;
      }
    }
  }
  // Of a key given twice, only the last set stays (keys of other first bytes differ).
  size_t kept = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    if (i + 1 < order.size() && order[i + 1].prefix == order[i].prefix &&
        sets[order[i + 1].index].key == sets[order[i].index].key) {
      continue;
    }
    order[kept++] = order[i];
  }
  order.resize(kept);
  const auto entry = [&](size_t k) {
    const uint32_t i = order[k].index;
    return std::pair<InternalString, MapValue>(
        sets[i].key, MapValue{sets[i].value, first_lamport + static_cast<Lamport>(i), peer});
  };
  // A batch of plain values into the vector form is merged into it (MapEntries::insert_sorted),
  // past the vector's usual size too; a child moving between keys is left to the road of one
  // insert after another, which keeps the child index in step.
  const bool children = std::any_of(sets.begin(), sets.end(), [](const MapSet& set) {
    return map_child_of(set.value) != nullptr;
  });
  if (children || entries_.is_tree_form() ||
      entries_.size() + sets.size() <= MapEntries::kMaxSmall) {
    for (size_t k = 0; k < order.size(); ++k) {
      auto [key, value] = entry(k);
      insert(std::move(key), std::move(value));
    }
    return;
  }
  // Each kept set with a value counts as a new key; a replaced one's count is taken back below.
  for (const Place& place : order) {
    if (sets[place.index].value) ++live_count_;
  }
  entries_.insert_sorted(order.size(), entry, [&](MapValue&& old) {
    if (const ContainerID* old_child = map_child_of(old.value))
      child_containers_.remove(*old_child);
    if (old.value) --live_count_;
  });
}

void MapState::remove(const InternalString& key) {
  std::optional<MapValue> old = entries_.remove(key.str());
  if (!old || !old->value) return;
  --live_count_;
  if (const ContainerID* child = map_child_of(old->value)) child_containers_.remove(*child);
}

Result<void, QuomError> MapState::apply_diff(InternalDiff diff, const ApplyContext& ctx) {
  apply_diff_and_convert(std::move(diff), ctx);
  return {};
}

Result<void, QuomError> MapState::validate_diff(const InternalDiff&) const {
  return {};
}

Result<void, QuomError> MapState::apply_local_op(const RawOp& raw, const Op&) {
  const auto* set = std::get_if<MapSet>(&raw.content.variant);
  if (set == nullptr) QUOM_PANIC("a map state takes only map sets");
  insert(set->key, MapValue{set->value, raw.lamport, raw.id.peer});
  return {};
}

std::optional<Index> MapState::get_child_index(const ContainerID& id) const {
  if (const InternalString* key = child_containers_.get(id)) return Index(*key);
  return std::nullopt;
}

std::vector<ContainerID> MapState::get_child_containers() const {
  std::vector<ContainerID> out;
  entries_.for_each([&](const InternalString&, const MapValue& entry) {
    if (const ContainerID* child = map_child_of(entry.value)) out.push_back(*child);
  });
  return out;
}

Diff MapState::apply_diff_and_convert(InternalDiff diff, const ApplyContext& ctx) {
  MapDelta* delta = diff.get_if<MapDelta>();
  if (delta == nullptr) QUOM_PANIC("a map state cannot apply " + debug_string(diff));
  const std::shared_ptr<QuomDocInner> doc = upgrade_doc(ctx.doc);
  const std::optional<ContainerID> own = doc->arena.idx_to_id(idx_);

  // Children register in the arena in this order, so it must not be the hash map's.
  using Update = std::pair<const InternalString, std::optional<MapValue>>;
  std::vector<Update*> order;
  order.reserve(delta->updated.size());
  for (Update& update : delta->updated) order.push_back(&update);
  std::sort(order.begin(), order.end(),
            [](const Update* a, const Update* b) { return a->first < b->first; });

  MapDiff out;
  for (Update* update : order) {
    const InternalString& key = update->first;
    const std::optional<MapValue>& v = update->second;
    if (!v) {
      if (ctx.mode != DiffMode::kCheckout) {
        QUOM_PANIC(std::string("a map key without value in mode ") +
                   std::string(diff_mode_name(ctx.mode)));
      }
      remove(key);
      out.updated.emplace(key, ResolvedMapValue<ValueOrHandler>{std::nullopt, kRemovedKeyIdLp});
      continue;
    }
    bool report = true;
    switch (ctx.mode) {
      case DiffMode::kCheckout: {
        std::optional<MapValue> old = insert(key, *v);
        report = !old || old->value.has_value() != v->value.has_value() ||
                 (v->value && !(*old->value == *v->value));
        break;
      }
      case DiffMode::kLinear:
        insert(key, *v);
        break;
      case DiffMode::kImport:
      case DiffMode::kImportGreaterUpdates: {
        const MapValue* e = entries_.get(key.str());
        report = e == nullptr || v->lamp > e->lamp || (v->lamp == e->lamp && v->peer >= e->peer);
        if (report) insert(key, *v);
        break;
      }
    }
    if (!report) continue;
    out.updated.emplace(key, ResolvedMapValue<ValueOrHandler>{convert(own, key, v->value, doc),
                                                              IdLp{v->peer, v->lamp}});
  }
  return out;
}

Diff MapState::to_diff(const std::weak_ptr<QuomDocInner>& weak) const {
  const std::shared_ptr<QuomDocInner> doc = upgrade_doc(weak);
  const std::optional<ContainerID> own = doc->arena.idx_to_id(idx_);
  MapDiff out;
  out.updated.reserve(entries_.size());
  entries_.for_each([&](const InternalString& key, const MapValue& entry) {
    out.updated.emplace(key, ResolvedMapValue<ValueOrHandler>{convert(own, key, entry.value, doc),
                                                              IdLp{entry.peer, entry.lamp}});
  });
  return out;
}

QuomValue MapState::get_value() const {
  QuomMap map;
  entries_.for_each([&](const InternalString& key, const MapValue& entry) {
    if (entry.value) map.emplace_hint(map.end(), std::string(key.str()), *entry.value);
  });
  return map;
}

}  // namespace quom
