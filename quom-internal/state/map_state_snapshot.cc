// Writes and reads the map body laid out in map_state_snapshot.h.
#include "quom-internal/state/map_state_snapshot.h"

#include <set>
#include <string_view>

#include "base/byte_reader.h"
#include "base/panic.h"
#include "quom-internal/encoding/value_register.h"
#include "quom-internal/state/entry_readers.h"
#include "quom-internal/state/state_texts.h"

namespace quom {

namespace {

using state_text::in_context;
using state_text::kMapStateContext;

constexpr uint64_t kMaxStoredLamport = 0x7fffffff;

QuomError map_failed(std::string_view what) {
  return state_decode_error(in_context(kMapStateContext, what));
}

// The keys without value: a counted list of texts, borrowed from `meta`.
Result<std::pair<std::set<std::string_view>, BytesView>, QuomError> read_deleted_keys(
    BytesView meta) {
  ByteReader r(meta);
  const QuomError fail = state_decode_error(state_text::kMapKeysWithNoneValue);
  auto count = r.len();
  if (!count.ok()) return err(fail);
  std::set<std::string_view> keys;
  for (uint64_t i = 0; i < *count; ++i) {
    auto key = r.str();
    if (!key.ok()) return err(fail);
    keys.insert(*key);
  }
  return std::pair{std::move(keys), r.rest()};
}

}  // namespace

void FastStateSnapshot<MapState>::encode_snapshot_fast(const MapState& state, ByteWriter& w) {
  const MapEntries& entries = state.entries();
  w.len(state.live_count());
  entries.for_each([&](const InternalString& key, const MapValue& entry) {
    if (!entry.value) return;
    w.str(key.str());
    entry.value->serialize(w);
  });
  w.len(entries.size() - state.live_count());
  entries.for_each([&](const InternalString& key, const MapValue& entry) {
    if (!entry.value) w.str(key.str());
  });
  // The entries iterate in key-byte order, so peers register in that order and the ids follow
  // the ascending key order the reader expects.
  ValueRegister<PeerID> peers;
  ByteWriter ids;
  entries.for_each([&](const InternalString&, const MapValue& entry) {
    ids.len(peers.register_value(entry.peer));
    ids.varint_u32(entry.lamp);
  });
  write_peer_table(w, peers.values());
  w.raw(ids.bytes());
}

Result<MapState, QuomError> FastStateSnapshot<MapState>::decode_snapshot_fast(
    ContainerIdx idx, QuomValue value, BytesView meta, const StateDecodeContext&) {
  const auto* map = value.get_if<QuomMapValue>();
  if (map == nullptr) QUOM_PANIC("a map state decodes from a map value");
  auto [deleted, after_keys] = QUOM_TRY(read_deleted_keys(meta));
  auto [peers, rest] = QUOM_TRY(decode_peer_table(after_keys, kMapStateContext));

  MapState state(idx);
  // Both key lists are in ascending byte order (std::string compares as unsigned bytes); walk
  // their union.
  const QuomMap& values = map->get();
  auto v = values.begin();
  auto d = deleted.begin();
  while (v != values.end() || d != deleted.end()) {
    std::string_view key;
    const QuomValue* present = nullptr;
    if (d == deleted.end() || (v != values.end() && std::string_view(v->first) < *d)) {
      key = v->first;
      present = &v->second;
      ++v;
    } else {
      key = *d;
      // A key in both lists is deleted.
      if (v != values.end() && std::string_view(v->first) == *d) ++v;
      ++d;
    }
    auto [peer_index, after_peer] = QUOM_TRY(read_state_leb_u64(rest));
    auto [lamport, after_lamport] = QUOM_TRY(read_state_leb_u64(after_peer));
    rest = after_lamport;
    // History holds no Lamport past 2^31 - 1 (the block decoder refuses one), and the other
    // kinds' entries cannot store one: a received entry that names one is corrupt.
    if (lamport > kMaxStoredLamport) {
      return err(state_decode_error(state_text::kMapLamportOverflow));
    }
    if (peer_index >= peers.size()) return err(map_failed(state_text::kPeerIndexOutOfRange));
    state.insert(InternalString(key),
                 MapValue{present != nullptr ? std::optional<QuomValue>(*present) : std::nullopt,
                          static_cast<Lamport>(lamport), peers[static_cast<size_t>(peer_index)]});
  }
  if (!rest.empty()) return err(state_decode_error(kMapStateContext));
  return state;
}

}  // namespace quom
