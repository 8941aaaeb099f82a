// Map deltas: the keys a diff sets or deletes, each with the id of the op that did it.
//
//   MapDelta           key -> MapValue {value (none: deleted), lamp, peer}, or no MapValue at
//                      all: the key has no entry at the target version (checkouts only)
//   ResolvedMapDelta   key -> ResolvedMapValue {value (none: deleted), idlp}, whose values are
//                      the entries a reader sees (V: a plain value or a child container's handle)
//
//   ResolvedMapDelta<V> events = std::move(first).compose(std::move(later));
//
// ResolvedMapDelta only stores, replaces and drops its V values, so V is a parameter here.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "quom-common/id.h"
#include "quom-common/internal_string.h"
#include "quom-common/value.h"
#include "quom-internal/delta/debug_map.h"

namespace quom {

struct MapValue {
  std::optional<QuomValue> value;  // none: the key is deleted
  Lamport lamp = 0;
  PeerID peer = 0;

  friend bool operator==(const MapValue&, const MapValue&) = default;
};

struct MapDelta {
  std::unordered_map<InternalString, std::optional<MapValue>> updated;

  friend bool operator==(const MapDelta&, const MapDelta&) = default;
};

template <class V>
struct ResolvedMapValue {
  std::optional<V> value;  // none: the key is deleted
  IdLp idlp;
};

template <class V>
struct ResolvedMapDelta {
  std::unordered_map<InternalString, ResolvedMapValue<V>> updated;

  // This delta followed by `later`: for a key in both, the entry with the greater idlp wins
  // (Lamport first, then peer as unsigned numbers), and on an exact tie this delta's entry stays;
  // keys in only one of them are kept.
  ResolvedMapDelta compose(ResolvedMapDelta later) && {
    for (auto& [key, entry] : later.updated) {
      auto [it, inserted] = updated.try_emplace(key, std::move(entry));
      if (!inserted && it->second.idlp < entry.idlp) it->second = std::move(entry);
    }
    return std::move(*this);
  }
};

// "MapValue { value: Some(I64(1)), lamp: 3, peer: 9 }" and
// "MapDelta { updated: {"k": MapValue { ... }, "gone": None} }", keys sorted.
std::string debug_string(const MapValue& value);
std::string debug_string(const MapDelta& delta);
std::ostream& operator<<(std::ostream& os, const MapDelta& delta);

// "ResolvedMapValue { value: Some(<V>), idlp: L3@9 }", V in its own debug form.
template <class V>
std::string debug_string(const ResolvedMapValue<V>& value) {
  std::string v = value.value ? "Some(" + debug_string(*value.value) + ")" : "None";
  return fmt::format("ResolvedMapValue {{ value: {}, idlp: {} }}", v, debug_string(value.idlp));
}

// "ResolvedMapDelta { updated: {...} }", keys sorted.
template <class V>
std::string debug_string(const ResolvedMapDelta<V>& delta) {
  return "ResolvedMapDelta { updated: " +
         delta_internal::debug_map(
             delta.updated, [](const InternalString& k) { return delta_internal::quoted(k.str()); },
             [](const ResolvedMapValue<V>& v) { return debug_string(v); }) +
         " }";
}

}  // namespace quom
