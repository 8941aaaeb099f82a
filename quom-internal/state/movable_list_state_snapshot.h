// The stored-entry body of a movable list container.
//
//   value part   the visible values in list order, as for a list (list_state_snapshot.h)
//   peer table   entry_readers.h
//   ids          a record of four row vectors (field count 4), to the end of the entry:
//     item_rows      hidden_after (DeltaRle u64), elem_is_item_id (Bool), last_set_is_elem_id
//                    (Bool): a sentinel row first, then one row per visible item; hidden_after
//                    counts the dead items after the row's item (before the first visible one
//                    for the sentinel)
//     item_ids       peer index (DeltaRle u64), counter (DeltaRle i32), Lamport - counter
//                    (DeltaRle i32): one row per item, dead or alive, in list order
//     element_ids    peer index (DeltaRle u64), Lamport (DeltaRle u32): the element ids that
//                    differ from their item's {peer, Lamport}
//     value_set_ids  as element_ids: the last-set ids that differ from their element's id
//
// An empty movable list:
//   00 | 00 | 04 | 03 02 01 00 02 00 01 02 00 01 | 03 00 00 00 | 02 00 00 | 02 00 00
#pragma once

#include "quom-internal/state/fast_state_snapshot.h"
#include "quom-internal/state/movable_list_state.h"

namespace quom {

template <>
struct FastStateSnapshot<MovableListState> {
  static void encode_snapshot_fast(const MovableListState& state, ByteWriter& w);
  static ValuePart<LazyDecodedValue> decode_value(BytesView body);
  static Result<MovableListState, QuomError> decode_snapshot_fast(ContainerIdx idx, QuomValue value,
                                                                  BytesView meta,
                                                                  const StateDecodeContext& ctx);
};

}  // namespace quom
