// The key of a block in the change store's key-value store:
//
//   peer      8 bytes big-endian
//   counter   4 bytes big-endian (the Counter's bit pattern): the block's first counter
//
// Keys of any other length are meta entries ("vv", "fr", "sv", "sf"). Big-endian keeps the store's
// byte order equal to the (peer, counter) order of the in-memory block map for counters >= 0.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "quom-common/id.h"

namespace quom {

inline constexpr size_t kBlockKeyLen = 12;

using BlockKey = std::array<uint8_t, kBlockKeyLen>;

inline BlockKey block_key(const ID& id) {
  BlockKey key{};
  for (int i = 0; i < 8; ++i) key[i] = static_cast<uint8_t>(id.peer >> (56 - 8 * i));
  const auto counter = static_cast<uint32_t>(id.counter);
  for (int i = 0; i < 4; ++i) key[8 + i] = static_cast<uint8_t>(counter >> (24 - 8 * i));
  return key;
}

// The id of a block key; none for a key of another length (a meta entry).
inline std::optional<ID> id_of_block_key(BytesView key) {
  if (key.size() != kBlockKeyLen) return std::nullopt;
  PeerID peer = 0;
  for (int i = 0; i < 8; ++i) peer = (peer << 8) | key[i];
  uint32_t counter = 0;
  for (int i = 8; i < 12; ++i) counter = (counter << 8) | key[i];
  return ID{peer, static_cast<Counter>(counter)};
}

}  // namespace quom
