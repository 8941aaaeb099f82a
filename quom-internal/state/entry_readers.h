// Small readers and writers shared by the kinds' state bodies of stored container entries.
//
//   peer table   varint count n, then n peer ids of 8 bytes little-endian; bodies refer to a peer
//                by its index, and writers list each peer once, in order of first use
//   Lamport      stored as Lamport - counter of the same id (signed 32-bit)
//
//   auto [peers, rest] = QUOM_TRY(decode_peer_table(meta, state_text::kListStateContext));
//   Lamport l = QUOM_TRY(decode_lamport_from_delta(counter, delta, context));
//
// Every failure is QuomError::DecodeError with the texts of state_texts.h; the context names the
// kind whose body is read and begins the message.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "base/byte_writer.h"
#include "base/bytes.h"
#include "base/result.h"
#include "quom-common/error.h"
#include "quom-common/id.h"

namespace quom {

// QuomError::DecodeError carrying `text`.
QuomError state_decode_error(std::string_view text);

// Reads a peer table from the start of `bytes`; returns the peers and the bytes after it.
Result<std::pair<std::vector<PeerID>, BytesView>, QuomError> decode_peer_table(
    BytesView bytes, std::string_view context);
void write_peer_table(ByteWriter& w, const std::vector<PeerID>& peers);

// One unsigned varint (at most 10 bytes, the tenth at most 1) from the start of `bytes`, and the
// bytes after it; failing with the map state's invalid-integer text.
Result<std::pair<uint64_t, BytesView>, QuomError> read_state_leb_u64(BytesView bytes);

// counter + delta as a Lamport timestamp: the counter must not be negative, and the sum must lie
// in [0, 2^31 - 1] (a Lamport above that cannot be written back in 32 signed bits).
Result<Lamport, QuomError> decode_lamport_from_delta(Counter counter, int32_t delta,
                                                     std::string_view context);

// The writers' side: lamport - counter, which must fit 32 signed bits (no commit may take a
// Lamport past 2^31 - 1); anything else is a broken invariant and stops the process.
int32_t lamport_delta_for_encoding(Lamport lamport, Counter counter);

}  // namespace quom
