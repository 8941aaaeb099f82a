#include "quom-internal/oplog/change_store/block_meta_encode.h"

#include <limits>

#include <boost/container/small_vector.hpp>

#include "base/byte_writer.h"
#include "base/panic.h"
#include "quom-internal/encoding/columnar/column_record.h"

namespace quom {
namespace {

QuomError block_error(std::string_view what) {
  return QuomError::DecodeError{"Decode block error: " + std::string(what)};
}
QuomError leb_error(std::string_view reader_text) {
  return QuomError::DecodeError{"Decode block error " + std::string(reader_text)};
}

// Column bytes cannot fail for these encoders except a delta-of-delta overflow, which u32 and
// i64-timestamp inputs of real changes never reach.
Bytes finish_dod(auto& encoder) {
  auto bytes = encoder.finish();
  QUOM_CHECK(bytes.ok());
  return std::move(bytes).value();
}

std::optional<int32_t> add_i32(int32_t a, int32_t b) {
  int32_t out;
  if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
  return out;
}

// A delta-of-delta column spends at least one bit on every value after the first, so a count of
// values beyond this cannot be in `bytes`; checking it first keeps a few bytes of run-length
// columns from asking for billions of values.
bool fits_dod_column(uint64_t n, size_t bytes) {
  return n <= 1 + uint64_t{8} * bytes;
}

}  // namespace

Result<uint64_t, std::string_view> read_leb128_u64(ByteReader& r) {
  uint64_t value = 0;
  for (int i = 0; i < 10; ++i) {
    auto byte = r.u8();
    if (!byte.ok()) return err(kLebEndText);
    if (i == 9 && *byte > 1) return err(kLebTooLargeText);
    value |= static_cast<uint64_t>(*byte & 0x7F) << (7 * i);
    if ((*byte & 0x80) == 0) return value;
  }
  return err(kLebTooLargeText);
}

EncodedChangesMeta encode_changes_header_and_meta(std::span<const BlockChangeSummary> changes,
                                                  ValueRegister<PeerID>& peers) {
  QUOM_CHECK(!changes.empty() && !peers.empty());
  const PeerID block_peer = peers.values()[0];
  ByteWriter lengths;
  BoolRleEncoder self_flags;
  RleEncoder<uint64_t> dep_counts;
  RleEncoder<uint64_t> dep_peers;
  DeltaOfDeltaEncoder<uint32_t> dep_counters;
  DeltaOfDeltaEncoder<uint32_t> lamports;
  DeltaOfDeltaEncoder<int64_t> timestamps;
  RleEncoder<uint32_t> message_lens;
  ByteWriter messages;
  for (size_t i = 0; i < changes.size(); ++i) {
    const BlockChangeSummary& c = changes[i];
    if (i + 1 < changes.size()) {
      lengths.varint_u64(static_cast<uint32_t>(c.len));
      lamports.append(c.lamport);
    }
    timestamps.append(c.timestamp);
    if (c.message) {
      message_lens.append(static_cast<uint32_t>(c.message->size()));
      messages.raw(*c.message);
    } else {
      message_lens.append(0);
    }
    bool self = false;
    uint64_t others = 0;
    for (const ID& dep : c.deps) {
      if (dep.peer == block_peer) {
        self = true;
        continue;
      }
      dep_peers.append(peers.register_value(dep.peer));
      dep_counters.append(static_cast<uint32_t>(dep.counter));
      ++others;
    }
    dep_counts.append(others);
    self_flags.append(self);
  }

  ByteWriter header;
  header.varint_u64(peers.size());
  for (PeerID p : peers.values()) header.u64_le(p);
  header.raw(lengths.bytes());
  header.raw(self_flags.finish());
  header.raw(dep_counts.finish());
  header.raw(dep_peers.finish());
  header.raw(finish_dod(dep_counters));
  header.raw(finish_dod(lamports));

  ByteWriter meta;
  meta.raw(finish_dod(timestamps));
  meta.raw(message_lens.finish());
  meta.raw(messages.bytes());
  return {header.take(), meta.take()};
}

Result<ChangesBlockHeader, QuomError> decode_changes_header(BytesView bytes,
                                                            const BlockEnvelopeNumbers& env) {
  if (env.n_changes == 0) return err(block_error("empty change block"));
  const size_t n = env.n_changes;
  ByteReader r(bytes);
  auto leb = [&]() -> Result<uint64_t, QuomError> {
    auto v = read_leb128_u64(r);
    if (!v.ok()) return err(leb_error(v.error()));
    return *v;
  };

  const uint64_t n_peers = QUOM_TRY(leb());
  if (n_peers >= (uint64_t{1} << 61)) return err(block_error("peer length overflow"));
  if (n_peers == 0 || r.remaining() / 8 < n_peers) return err(block_error("invalid peer table"));
  ChangesBlockHeader h;
  h.n_changes = n;
  h.peers.reserve(static_cast<size_t>(n_peers));
  for (uint64_t i = 0; i < n_peers; ++i) h.peers.push_back(*r.u64_le());

  // Every length takes at least one byte, so the loop ends with the bytes whatever n says.
  // Most blocks that arrive hold one change or a few: their columns stay on the stack.
  boost::container::small_vector<int32_t, 4> lens;
  lens.reserve(r.reserve_hint(n - 1, sizeof(int32_t)) + 1);
  int32_t sum = 0;
  for (size_t i = 0; i + 1 < n; ++i) {
    lens.push_back(static_cast<int32_t>(static_cast<uint32_t>(QUOM_TRY(leb()))));
  }
  for (int32_t len : lens) {
    auto s = add_i32(sum, len);
    if (!s) return err(block_error("counter length overflow"));
    sum = *s;
  }
  int32_t last_len;
  if (__builtin_sub_overflow(static_cast<int32_t>(env.counter_len), sum, &last_len)) {
    return err(block_error("invalid counter length"));
  }
  lens.push_back(last_len);

  auto deps_error = [](const ColumnarError&) { return block_error("invalid deps"); };
  boost::container::small_vector<bool, 8> flags;
  if (auto read = read_unframed_into<BoolRleColumn>(r, n, flags); !read.ok()) {
    return err(deps_error(read.error()));
  }
  boost::container::small_vector<uint64_t, 4> counts;
  if (auto read = read_unframed_into<RleColumn<uint64_t>>(r, n, counts); !read.ok()) {
    return err(deps_error(read.error()));
  }
  uint64_t n_deps = 0;
  for (uint64_t c : counts) {
    if (__builtin_add_overflow(n_deps, c, &n_deps)) return err(block_error("invalid deps"));
  }
  if (!fits_dod_column(n_deps, r.remaining())) return err(block_error("invalid deps"));
  boost::container::small_vector<uint64_t, 4> dep_peers;
  if (auto read = read_unframed_into<RleColumn<uint64_t>>(r, n_deps, dep_peers); !read.ok()) {
    return err(deps_error(read.error()));
  }
  boost::container::small_vector<uint32_t, 4> dep_counters;
  if (auto read = read_unframed_into<DeltaOfDeltaColumn<uint32_t>>(r, n_deps, dep_counters);
      !read.ok()) {
    return err(deps_error(read.error()));
  }

  const Counter counter_start = static_cast<Counter>(env.counter_start);
  h.deps.reserve(n);
  h.counters.reserve(n + 1);
  Counter c = counter_start;
  size_t next_dep = 0;
  for (size_t i = 0; i < n; ++i) {
    h.counters.push_back(c);
    Frontiers deps;
    // A dependency names an op at counter 0 or above: the graph has no others.
    if (flags[i]) {
      if (c <= 0) return err(block_error("invalid self dependency"));
      deps.push(ID{h.peers[0], c - 1});
    }
    for (uint64_t k = 0; k < counts[i]; ++k, ++next_dep) {
      uint64_t idx = dep_peers[next_dep];
      if (idx >= n_peers) return err(block_error("invalid peer index"));
      const uint32_t dep_counter = dep_counters[next_dep];
      if (dep_counter > uint32_t{std::numeric_limits<Counter>::max()}) {
        return err(block_error("invalid deps"));
      }
      deps.push(ID{h.peers[static_cast<size_t>(idx)], static_cast<Counter>(dep_counter)});
    }
    h.deps.push_back(std::move(deps));
    auto next = add_i32(c, lens[i]);
    if (!next) return err(block_error("counter overflow"));
    c = *next;
  }
  // Counters are 0 or above (the envelope's start is read as a u32).
  if (counter_start < 0) return err(block_error("counter overflow"));

  // Room for the last change's Lamport time, computed below.
  h.lamports.reserve(r.reserve_hint(n - 1, sizeof(Lamport)) + 1);
  if (!read_unframed_into<DeltaOfDeltaColumn<uint32_t>>(r, n - 1, h.lamports).ok()) {
    return err(block_error("invalid lamport"));
  }
  uint32_t lamport_end;
  // No Lamport past 2^31 - 1: state entries could not store it (block_decode.cc).
  if (__builtin_add_overflow(env.lamport_start, env.lamport_len, &lamport_end) ||
      lamport_end > (uint32_t{1} << 31) || lamport_end < static_cast<uint32_t>(last_len)) {
    return err(block_error("invalid lamport"));
  }
  h.lamports.push_back(lamport_end - static_cast<uint32_t>(last_len));
  // The block's range starts at its first change, as the writer has it: a first Lamport time of
  // the column beyond the envelope's would give the block a reversed range, and a writer that
  // wrote the parsed changes again would wrap the range's length. (The changes between need not
  // follow each other in time: a change need not depend on the one before.)
  if (h.lamports[0] != env.lamport_start) return err(block_error("invalid lamport"));

  auto end = add_i32(counter_start, static_cast<int32_t>(env.counter_len));
  if (!end) return err(block_error("counter overflow"));
  // The loop above already checked each step, and the lengths add up to counter_len.
  h.counters.push_back(*end);
  h.peer = h.peers[0];
  h.counter = counter_start;
  return h;
}

Result<DecodedChangesMeta, QuomError> decode_changes_meta(BytesView bytes, size_t n_changes) {
  const QuomError corrupt = QuomError::DecodeDataCorruptionError{};
  if (!fits_dod_column(n_changes, bytes.size())) return err(corrupt);
  ByteReader r(bytes);
  DecodedChangesMeta out;
  if (!read_unframed_into<DeltaOfDeltaColumn<int64_t>>(r, n_changes, out.timestamps).ok()) {
    return err(corrupt);
  }
  if (!read_unframed_into<RleColumn<uint32_t>>(r, n_changes, out.message_lens).ok()) {
    return err(corrupt);
  }
  // The writer's delta-of-delta column holds differences of at most 63 bits: a timestamp beyond
  // this range could be read but never written back, and the store would not export.
  for (int64_t t : out.timestamps) {
    if (t < -kMaxTimestampMagnitude || t > kMaxTimestampMagnitude) return err(corrupt);
  }
  out.messages = r.rest();
  return out;
}

}  // namespace quom
