#include "quom-internal/state/entry_readers.h"

#include <limits>
#include <string>

#include <fmt/format.h>

#include "base/byte_reader.h"
#include "base/panic.h"
#include "quom-internal/state/state_texts.h"

namespace quom {

using state_text::in_context;

QuomError state_decode_error(std::string_view text) {
  return QuomError::DecodeError{std::string(text)};
}

Result<std::pair<std::vector<PeerID>, BytesView>, QuomError> decode_peer_table(
    BytesView bytes, std::string_view context) {
  ByteReader r(bytes);
  auto count = r.len();
  if (!count.ok()) {
    return err(state_decode_error(in_context(context, state_text::kInvalidPeerTableLength)));
  }
  if (*count >= (uint64_t{1} << 61)) {
    return err(state_decode_error(in_context(context, state_text::kPeerTableByteLengthOverflow)));
  }
  if (r.remaining() / 8 < *count) {
    return err(state_decode_error(in_context(context, state_text::kTruncatedPeerTable)));
  }
  std::vector<PeerID> peers;
  peers.reserve(static_cast<size_t>(*count));
  for (uint64_t i = 0; i < *count; ++i) peers.push_back(*r.u64_le());
  return std::pair{std::move(peers), r.rest()};
}

void write_peer_table(ByteWriter& w, const std::vector<PeerID>& peers) {
  w.len(peers.size());
  for (PeerID p : peers) w.u64_le(p);
}

Result<std::pair<uint64_t, BytesView>, QuomError> read_state_leb_u64(BytesView bytes) {
  ByteReader r(bytes);
  auto v = r.varint_u64();
  if (!v.ok()) {
    return err(
        state_decode_error(in_context(state_text::kMapStateContext, state_text::kInvalidInteger)));
  }
  return std::pair{*v, r.rest()};
}

Result<Lamport, QuomError> decode_lamport_from_delta(Counter counter, int32_t delta,
                                                     std::string_view context) {
  if (counter < 0)
    return err(state_decode_error(in_context(context, state_text::kNegativeCounter)));
  const int64_t sum = int64_t{counter} + delta;
  if (sum > std::numeric_limits<int32_t>::max()) {
    return err(state_decode_error(in_context(context, state_text::kLamportOverflow)));
  }
  if (sum < 0) return err(state_decode_error(in_context(context, state_text::kNegativeLamport)));
  return static_cast<Lamport>(sum);
}

int32_t lamport_delta_for_encoding(Lamport lamport, Counter counter) {
  const int64_t delta = int64_t{lamport} - int64_t{counter};
  if (delta < std::numeric_limits<int32_t>::min() || delta > std::numeric_limits<int32_t>::max()) {
    QUOM_PANIC(
        fmt::format("lamport {} and counter {} are too far apart to be stored", lamport, counter));
  }
  return static_cast<int32_t>(delta);
}

}  // namespace quom
