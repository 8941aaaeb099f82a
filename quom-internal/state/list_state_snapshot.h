// The stored-entry body of a list container.
//
//   value part   varint count, then each element in the compact value form (a child container
//                as a Container value)
//   peer table   entry_readers.h
//   ids          a column record with one row per element, in list order, to the end of the
//                entry: peer index (DeltaRle u64), counter (DeltaRle i32), Lamport - counter
//                (DeltaRle i32)
//
// One Null inserted by peer 7 with counter 0 at Lamport 0:
//   01 00 | 01 07 00 00 00 00 00 00 00 | 01 03 | 02 01 00 | 02 01 00 | 02 01 00
#pragma once

#include "quom-internal/state/fast_state_snapshot.h"
#include "quom-internal/state/list_state.h"

namespace quom {

template <>
struct FastStateSnapshot<ListState> {
  static void encode_snapshot_fast(const ListState& state, ByteWriter& w);
  static ValuePart<LazyDecodedValue> decode_value(BytesView body);
  // REQUIRES: `value` is a List (what decode_value gives).
  static Result<ListState, QuomError> decode_snapshot_fast(ContainerIdx idx, QuomValue value,
                                                           BytesView meta,
                                                           const StateDecodeContext& ctx);
};

}  // namespace quom
