// The stored-entry body of a map container.
//
//   value part         varint count of the keys holding a value, then per key its name (text) and
//                      its value in the compact value form
//   keys without value varint count, then each key (text): keys whose last op deleted them
//   peer table         entry_readers.h
//   per-key ids        for every key of both lists, in ascending key-byte order: varint peer index,
//                      varint Lamport (32-bit) of the op that last set or deleted the key
//
// A map with key "a" holding I64 1 set by peer 7 at Lamport 0:
//   01 01 61 03 02 | 00 | 01 07 00 00 00 00 00 00 00 | 00 00
#pragma once

#include "quom-internal/state/fast_state_snapshot.h"
#include "quom-internal/state/map_state.h"

namespace quom {

template <>
struct FastStateSnapshot<MapState> {
  static void encode_snapshot_fast(const MapState& state, ByteWriter& w);
  static ValuePart<LazyDecodedValue> decode_value(BytesView body) {
    return decode_map_value_part(body);
  }
  // REQUIRES: `value` is a Map (what decode_value gives).
  static Result<MapState, QuomError> decode_snapshot_fast(ContainerIdx idx, QuomValue value,
                                                          BytesView meta,
                                                          const StateDecodeContext& ctx);
};

}  // namespace quom
