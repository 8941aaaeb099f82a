// MapHistoryCache: every op that set a map key, over all map containers, ordered so that the
// latest set of one key visible in a version is found by walking that key's range backwards.
//
//   MapHistoryCache maps;
//   maps.insert(rich_op);                                       // a map set of some change
//   auto entry = maps.latest_entry_at_vv(map, key_index, vv);   // newest set visible in vv
//   std::optional<MapValue> v = maps.entry_info(*entry, changes);   // its value, read back
//
// Entries of an op keep only its counter: the value is read back from the change store when
// asked for. Entries seeded from a shallow root hold the key's value there.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <variant>

#include "quom-common/id.h"
#include "quom-common/internal_string.h"
#include "quom-common/value.h"
#include "quom-internal/change/rich_op.h"
#include "quom-internal/container/idx.h"
#include "quom-internal/delta/map_delta.h"
#include "quom-internal/encoding/value_register.h"
#include "quom-internal/history_cache/change_source.h"
#include "quom-internal/version/version_vector.h"

namespace quom {

// Where an entry's value comes from: the setting op (case 0), or the key's value at the shallow
// root (case 1, none: the key is deleted there).
struct HistoryEntryFromOp {
  Counter counter = 0;
};
template <class V>
struct HistoryEntryFromShallowRoot {
  V value;
};

struct MapHistoryCacheEntry {
  using Source =
      std::variant<HistoryEntryFromOp, HistoryEntryFromShallowRoot<std::optional<QuomValue>>>;

  ContainerIdx container;
  uint32_t key = 0;  // index in the key register
  Lamport lamport = 0;
  PeerID peer = 0;
  Source source;

  bool from_shallow_root() const {
    return std::holds_alternative<HistoryEntryFromShallowRoot<std::optional<QuomValue>>>(source);
  }
};

// Container, key index, lamport, peer, all unsigned; the source takes no part.
struct MapEntryOrder {
  bool operator()(const MapHistoryCacheEntry& a, const MapHistoryCacheEntry& b) const;
};

class MapHistoryCache {
 public:
  using Entries = std::set<MapHistoryCacheEntry, MapEntryOrder>;

  // Records one map set op. An op that is not a map set stops the process ("internal error:
  // entered unreachable code"). A second entry with the same container, key, lamport and peer
  // leaves the first in place.
  void insert(const RichOp& op);

  // Records the key's value at the shallow root, set by (value.lamp, value.peer).
  void record_shallow_root_state_entry(ContainerIdx container, const InternalString& key,
                                       const MapValue& value);

  // The key's index, registering it when new.
  uint32_t register_key(const InternalString& key);
  // The key's index; none when no entry ever used the key. Registers nothing.
  std::optional<uint32_t> key_index(const InternalString& key) const;
  const ValueRegister<InternalString>& keys() const { return keys_; }

  // The newest entry of the key, by (lamport, peer), that is a shallow root value or an op the
  // version holds (a peer absent from the version holds nothing); none when no entry qualifies.
  // Borrowed until the next insertion.
  const MapHistoryCacheEntry* latest_entry_at_vv(ContainerIdx container, uint32_t key,
                                                 const VersionVector& vv) const;

  // The entry's value with its peer and lamport; an op's value is read from `changes`. None when
  // the store cannot give the change or op (a damaged history: the caller reports it); an op that
  // is not a map set stops the process ("internal error: entered unreachable code").
  static std::optional<MapValue> entry_info(const MapHistoryCacheEntry& entry,
                                            const HistoryChangeSource& changes);

  const Entries& entries() const { return entries_; }

 private:
  ValueRegister<InternalString> keys_;
  Entries entries_;
};

}  // namespace quom
