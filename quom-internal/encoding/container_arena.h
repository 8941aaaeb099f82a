// ContainerArena: the container list of a change block, one EncodedContainer row per container in
// list order, in the compact encoding:
//
//   rows       varint R, then R rows                      (a block without containers: 00)
//   row        varint field count (written 4, read as >= 4)
//              is_root             one byte, 0 or 1
//              kind                one byte, the ContainerType byte code
//              peer_idx            varint (u64); the peer-table index, 0 for a root
//              key_idx_or_counter  zig-zag varint (i32); the key-table index of a root's name,
//                                  or a normal container's counter
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "base/bytes.h"
#include "base/result.h"
#include "quom-common/container_id.h"
#include "quom-common/error.h"
#include "quom-common/id.h"
#include "quom-common/internal_string.h"
#include "quom-internal/encoding/value_register.h"

namespace quom {

struct EncodedContainer {
  bool is_root = false;
  uint8_t kind = 0;
  uint64_t peer_idx = 0;
  int32_t key_idx_or_counter = 0;

  // The row of `id`, registering a root's name in `keys` or a normal container's peer in `peers`.
  static EncodedContainer from_container_id(const ContainerID& id, ValueRegister<PeerID>& peers,
                                            ValueRegister<InternalString>& keys);

  // The id this row names, given the block's peer and key tables. A key index that is negative or
  // not below keys.size(), a peer index not below peers.size(), or a kind code of 16 and above
  // (which a container index cannot hold) is DecodeDataCorruptionError.
  Result<ContainerID, QuomError> as_container_id(std::span<const PeerID> peers,
                                                 std::span<const InternalString> keys) const;

  friend bool operator==(const EncodedContainer&, const EncodedContainer&) = default;
};

struct ContainerArena {
  std::vector<EncodedContainer> containers;

  // The rows of `ids` in order (see EncodedContainer::from_container_id).
  static ContainerArena from_containers(std::span<const ContainerID> ids,
                                        ValueRegister<PeerID>& peers,
                                        ValueRegister<InternalString>& keys);

  Bytes encode() const;

  // Reads the rows; bytes after the last row are not looked at. Input that ends early, a malformed
  // varint, an is_root byte other than 0 or 1 or a field count below 4 is Unknown carrying the
  // compact decoder's message.
  static Result<ContainerArena, QuomError> decode(BytesView bytes);

  // decode's rows into a list that holds a few inline (a received block mostly names one or two
  // containers); the same failures.
  using InlineRows = boost::container::small_vector<EncodedContainer, 4>;
  static Result<void, QuomError> decode_into(BytesView bytes, InlineRows& rows);
};

}  // namespace quom
