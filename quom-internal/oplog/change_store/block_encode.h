// The writer of change blocks; block_encode.cc lists the sections, block_decode.h the envelope and
// block_meta_encode.h the header and change metadata.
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
