// Turning the raw content of a local op into the stored op that history keeps: inserted values
// go into a shared value slice, inserted text into the arena's string buffer.
//
//   Op op = inner_convert_op(arena, RawListOp(RawListOp::Insert{RawListOp::Insert::Text{"hé", 2},
//   3}),
//                            counter, text_idx);
#pragma once

#include "quom-common/id.h"
#include "quom-internal/arena/shared_arena.h"
#include "quom-internal/container/idx.h"
#include "quom-internal/op/op.h"
#include "quom-internal/op/raw_op.h"

namespace quom {

// The stored op {counter, container, content} for `content`: map sets, deletions, moves, sets,
// style anchors and future contents carried over; inserted values as a new shared value slice;
// inserted text appended to the arena's string buffer (alloc_str_with_slice) and held as the
// returned slice with the raw op's Unicode length and position; tree ops shared, not copied.
// Takes the arena's string mutex only while appending text.
// REQUIRES: a text insert's text is valid UTF-8 and its position fits 32 bits (the process stops
// otherwise).
// Reads `content` without taking it: text is appended from it directly, other contents copied.
Op inner_convert_op(const SharedArena& arena, const RawOpContent& content, Counter counter,
                    ContainerIdx container);

}  // namespace quom
