// Writes and reads the container list laid out in container_arena.h.
#include "quom-internal/encoding/container_arena.h"

#include <algorithm>

#include "base/byte_reader.h"
#include "base/byte_writer.h"

namespace quom {
namespace {

constexpr uint64_t kFieldCount = 4;
// Rows reserved before any is read: a forged count must not reserve memory.
constexpr uint64_t kMaxReservedRows = 65536;

DecodeResult<EncodedContainer> read_row(ByteReader& r) {
  uint64_t fields = QUOM_TRY(r.len());
  if (fields < kFieldCount) return err(DecodeFailure::kShape);
  EncodedContainer row;
  row.is_root = QUOM_TRY(r.boolean());
  row.kind = QUOM_TRY(r.u8());
  row.peer_idx = QUOM_TRY(r.varint_u64());
  row.key_idx_or_counter = QUOM_TRY(r.varint_i32());
  return row;
}

template <class Rows>
DecodeResult<void> read_rows(BytesView bytes, Rows& rows) {
  ByteReader r(bytes);
  uint64_t count = QUOM_TRY(r.len());
  rows.reserve(static_cast<size_t>(std::min(count, kMaxReservedRows)));
  for (uint64_t i = 0; i < count; ++i) rows.push_back(QUOM_TRY(read_row(r)));
  return {};
}

QuomError rows_error(DecodeFailure failure) {
  return QuomError::Unknown{std::string(decode_failure_text(failure))};
}

}  // namespace

EncodedContainer EncodedContainer::from_container_id(const ContainerID& id,
                                                     ValueRegister<PeerID>& peers,
                                                     ValueRegister<InternalString>& keys) {
  EncodedContainer row;
  row.kind = id.container_type().to_byte_code();
  if (const auto* root = id.as_root()) {
    row.is_root = true;
    row.key_idx_or_counter = static_cast<int32_t>(keys.register_value(root->name));
  } else {
    const auto& normal = *id.as_normal();
    row.peer_idx = peers.register_value(normal.peer);
    row.key_idx_or_counter = normal.counter;
  }
  return row;
}

Result<ContainerID, QuomError> EncodedContainer::as_container_id(
    std::span<const PeerID> peers, std::span<const InternalString> keys) const {
  // The engine holds an unknown kind's code in four bits (a container index's kind field), and in
  // a container id's bytes the top bit marks a root: a code of 16 or more would come back as
  // another container.
  if (kind >= 16) return err(QuomError::DecodeDataCorruptionError{});
  ContainerType type = ContainerType::from_byte_code(kind);
  if (is_root) {
    if (key_idx_or_counter < 0 || static_cast<size_t>(key_idx_or_counter) >= keys.size()) {
      return err(QuomError::DecodeDataCorruptionError{});
    }
    return ContainerID(ContainerID::Root{keys[static_cast<size_t>(key_idx_or_counter)], type});
  }
  if (peer_idx >= peers.size()) return err(QuomError::DecodeDataCorruptionError{});
  return ContainerID(ContainerID::Normal{peers[peer_idx], key_idx_or_counter, type});
}

ContainerArena ContainerArena::from_containers(std::span<const ContainerID> ids,
                                               ValueRegister<PeerID>& peers,
                                               ValueRegister<InternalString>& keys) {
  ContainerArena arena;
  arena.containers.reserve(ids.size());
  for (const ContainerID& id : ids) {
    arena.containers.push_back(EncodedContainer::from_container_id(id, peers, keys));
  }
  return arena;
}

Bytes ContainerArena::encode() const {
  ByteWriter w;
  w.len(containers.size());
  for (const EncodedContainer& row : containers) {
    w.len(kFieldCount);
    w.boolean(row.is_root);
    w.u8(row.kind);
    w.varint_u64(row.peer_idx);
    w.varint_i32(row.key_idx_or_counter);
  }
  return w.take();
}

Result<ContainerArena, QuomError> ContainerArena::decode(BytesView bytes) {
  ContainerArena arena;
  if (auto read = read_rows(bytes, arena.containers); !read.ok()) {
    return err(rows_error(read.error()));
  }
  return arena;
}

Result<void, QuomError> ContainerArena::decode_into(BytesView bytes, InlineRows& rows) {
  if (auto read = read_rows(bytes, rows); !read.ok()) return err(rows_error(read.error()));
  return {};
}

}  // namespace quom
