#include "quom-internal/oplog/change_store/block_decode.h"

#include <limits>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "quom-internal/encoding/container_arena.h"

namespace quom {
namespace {

QuomError corrupt() {
  return QuomError::DecodeDataCorruptionError{};
}

}  // namespace

Bytes EncodedBlock::encode() const {
  ByteWriter w;
  w.varint_u32(numbers.counter_start);
  w.varint_u32(numbers.counter_len);
  w.varint_u32(numbers.lamport_start);
  w.varint_u32(numbers.lamport_len);
  w.varint_u32(numbers.n_changes);
  for (BytesView s : {header, change_meta, cids, keys, positions, ops, delete_id_starts, values}) {
    w.byte_string(s);
  }
  return w.take();
}

Result<EncodedBlock, QuomError> EncodedBlock::decode(BytesView bytes) {
  ByteReader r(bytes);
  EncodedBlock b;
  auto fail = [](DecodeFailure f) {
    return QuomError::DecodeError{"Decode block error " + std::string(decode_failure_text(f))};
  };
  for (uint32_t* n : {&b.numbers.counter_start, &b.numbers.counter_len, &b.numbers.lamport_start,
                      &b.numbers.lamport_len, &b.numbers.n_changes}) {
    auto v = r.varint_u32();
    if (!v.ok()) return err(fail(v.error()));
    *n = *v;
  }
  for (BytesView* s : {&b.header, &b.change_meta, &b.cids, &b.keys, &b.positions, &b.ops,
                       &b.delete_id_starts, &b.values}) {
    auto v = r.byte_string();
    if (!v.ok()) return err(fail(v.error()));
    *s = *v;
  }
  return b;
}

Result<BlockRange, QuomError> decode_block_range(BytesView bytes) {
  ByteReader r(bytes);
  auto read = [&](std::string_view what) -> Result<uint64_t, QuomError> {
    auto v = read_leb128_u64(r);
    if (!v.ok()) {
      return err(QuomError::DecodeError{"Failed to read " + std::string(what) + ": " +
                                        std::string(v.error())});
    }
    return *v;
  };
  constexpr uint64_t kI32End = uint64_t{1} << 31;
  constexpr uint64_t kU32End = uint64_t{1} << 32;
  const uint64_t counter_start = QUOM_TRY(read("counter start"));
  if (counter_start >= kI32End) return err(corrupt());
  const uint64_t counter_len = QUOM_TRY(read("counter length"));
  if (counter_len >= kI32End) return err(corrupt());
  const uint64_t lamport_start = QUOM_TRY(read("lamport start"));
  if (lamport_start >= kU32End) return err(corrupt());
  const uint64_t lamport_len = QUOM_TRY(read("lamport length"));
  // State entries store Lamport - counter in 32 signed bits, so no Lamport past 2^31 - 1 could
  // be stored and read back: history that carries one is refused here.
  if (lamport_len >= kU32End || counter_start + counter_len >= kI32End ||
      lamport_start >= kI32End || lamport_start + lamport_len > kI32End) {
    return err(corrupt());
  }
  return BlockRange{
      {static_cast<Counter>(counter_start), static_cast<Counter>(counter_start + counter_len)},
      static_cast<Lamport>(lamport_start),
      static_cast<Lamport>(lamport_start + lamport_len)};
}

Result<ChangesBlockHeader, QuomError> decode_header_from_doc(const EncodedBlock& doc) {
  return decode_changes_header(doc.header, doc.numbers);
}

Result<ChangesBlockHeader, QuomError> decode_header(BytesView bytes) {
  EncodedBlock doc = QUOM_TRY(EncodedBlock::decode(bytes));
  return decode_header_from_doc(doc);
}

template <class Keys>
Result<void, QuomError> decode_keys_into(BytesView bytes, Keys& keys) {
  ByteReader r(bytes);
  while (!r.at_end()) {
    auto len = read_leb128_u64(r);
    if (!len.ok() || *len > r.remaining()) return err(corrupt());
    BytesView text = *r.take(static_cast<size_t>(*len));
    if (!is_valid_utf8(text)) return err(corrupt());
    keys.emplace_back(as_chars(text));
  }
  return {};
}

Result<std::vector<InternalString>, QuomError> decode_keys(BytesView bytes) {
  std::vector<InternalString> keys;
  QUOM_TRY(decode_keys_into(bytes, keys));
  return keys;
}

template <class Rows, class Cids>
Result<void, QuomError> container_ids_of_rows(const Rows& rows, std::span<const PeerID> peers,
                                              std::span<const InternalString> keys, Cids& out) {
  out.reserve(rows.size());
  for (const EncodedContainer& row : rows) {
    out.push_back(QUOM_TRY(row.as_container_id(peers, keys)));
  }
  return {};
}

Result<std::vector<ContainerID>, QuomError> decode_container_list(
    BytesView cids, std::span<const PeerID> peers, std::span<const InternalString> keys) {
  ContainerArena arena = QUOM_TRY(ContainerArena::decode(cids));
  std::vector<ContainerID> out;
  QUOM_TRY(container_ids_of_rows(arena.containers, peers, keys, out));
  return out;
}

Result<void, QuomError> InlineBlockTables::decode_keys(const EncodedBlock& doc) {
  return decode_keys_into(doc.keys, keys);
}

Result<void, QuomError> InlineBlockTables::decode_cids(const EncodedBlock& doc,
                                                       std::span<const PeerID> peers) {
  ContainerArena::InlineRows rows;
  QUOM_TRY(ContainerArena::decode_into(doc.cids, rows));
  return container_ids_of_rows(rows, peers, keys, cids);
}

Result<void, QuomError> ensure_keys(ChangesBlockHeader& h, const EncodedBlock& doc) {
  QUOM_TRY(h.keys.get_or_try_init([&] { return decode_keys(doc.keys); }));
  return {};
}

Result<void, QuomError> ensure_cids(ChangesBlockHeader& h, const EncodedBlock& doc) {
  QUOM_TRY(ensure_keys(h, doc));
  QUOM_TRY(h.cids.get_or_try_init(
      [&] { return decode_container_list(doc.cids, h.peer_table(), *h.keys.get()); }));
  return {};
}

Result<std::shared_ptr<ChangesBlockHeader>, QuomError> decode_cids(
    BytesView bytes, std::shared_ptr<ChangesBlockHeader> header) {
  EncodedBlock doc = QUOM_TRY(EncodedBlock::decode(bytes));
  if (!header) {
    header = std::make_shared<ChangesBlockHeader>(QUOM_TRY(decode_header_from_doc(doc)));
  }
  QUOM_TRY(ensure_cids(*header, doc));
  return header;
}

std::vector<AppDagNode> dag_nodes_of_header(const ChangesBlockHeader& h) {
  std::vector<AppDagNode> nodes;
  for (size_t i = 0; i < h.n_changes; ++i) {
    int64_t len = int64_t{h.counters[i + 1]} - h.counters[i];
    AppDagNodeInner inner;
    inner.peer = h.peer;
    inner.cnt = h.counters[i];
    inner.lamport = h.lamports[i];
    inner.deps = h.deps[i];
    inner.len = static_cast<uint64_t>(len < 0 ? 0 : len);
    push_rle_element(nodes, AppDagNode::make(std::move(inner)));
  }
  return nodes;
}

Result<void, QuomError> ChangesBlockBytes::ensure_header() const {
  QUOM_TRY(header_.get_or_try_init([&]() -> Result<std::shared_ptr<ChangesBlockHeader>, QuomError> {
    return std::make_shared<ChangesBlockHeader>(QUOM_TRY(decode_header(*bytes_)));
  }));
  return {};
}

}  // namespace quom
