// The writer of change blocks; the byte layout is described in block_decode.h and
// block_meta_encode.h.
#pragma once

#include <span>

#include "base/bytes.h"
#include "quom-internal/arena/shared_arena.h"
#include "quom-internal/change/change.h"

namespace quom {

// The block bytes of `changes`: non-empty, all of one peer, consecutive counters, each change's ops
// in counter order. `arena` turns container indexes into container ids. Never fails.
Bytes encode_block(std::span<const Change> changes, const SharedArena& arena);

}  // namespace quom
