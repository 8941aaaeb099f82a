#include "quom-common/container_id.h"

#include "quom-common/error.h"

namespace quom {

std::string to_string(const ContainerID& id) {
  if (const auto* r = id.as_root()) {
    return "cid:root-" + std::string(r->name.str()) + ":" + to_string(r->container_type);
  }
  const auto& n = *id.as_normal();
  return "cid:" + to_string(ID{n.peer, n.counter}) + ":" + to_string(n.container_type);
}

std::string debug_string(const ContainerID& id) {
  if (const auto* r = id.as_root()) {
    return "Root(\"" + std::string(r->name.str()) + "\" " + debug_string(r->container_type) + ")";
  }
  const auto& n = *id.as_normal();
  return "Normal(" + debug_string(n.container_type) + " " + to_string(ID{n.peer, n.counter}) + ")";
}

std::ostream& operator<<(std::ostream& os, const ContainerID& id) {
  return os << to_string(id);
}

std::optional<ContainerID> ContainerID::try_from(std::string_view text) {
  constexpr std::string_view kPrefix = "cid:";
  constexpr std::string_view kRoot = "root-";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = text.substr(kPrefix.size());
  if (rest.starts_with(kRoot)) {
    rest.remove_prefix(kRoot.size());
    size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    auto type = ContainerType::try_from(rest.substr(colon + 1));
    if (!type.ok()) return std::nullopt;
    return ContainerID::new_root(rest.substr(0, colon), *type);
  }
  size_t colon = rest.find(':');
  if (colon == std::string_view::npos || rest.find(':', colon + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  auto id = ID::try_from(rest.substr(0, colon));
  auto type = ContainerType::try_from(rest.substr(colon + 1));
  if (!id.ok() || !type.ok()) return std::nullopt;
  return ContainerID::new_normal(*id, *type);
}

Bytes ContainerID::to_bytes() const {
  if (const Root* r = as_root()) {
    ByteWriter w;
    w.u8(0x80 | r->container_type.to_byte_code());
    w.str(r->name.str());
    return w.take();
  }
  // The 13 bytes in one allocation: a key is made at each lookup of a stored container.
  Bytes out;
  out.reserve(13);
  ByteWriter w(std::move(out));
  const Normal& n = *as_normal();
  w.u8(n.container_type.to_byte_code());
  w.u64_le(n.peer);
  w.u32_le(static_cast<uint32_t>(n.counter));
  return w.take();
}

namespace {

DecodeResult<ContainerID> read_byte_form(BytesView bytes) {
  ByteReader r(bytes);
  uint8_t first = QUOM_TRY(r.u8());
  if ((first & 0x80) == 0) {
    if (bytes.size() != 13) return err(DecodeFailure::kShape);
    PeerID peer = QUOM_TRY(r.u64_le());
    auto counter = static_cast<Counter>(QUOM_TRY(r.u32_le()));
    return ContainerID(ContainerID::Normal{peer, counter, ContainerType::from_byte_code(first)});
  }
  uint64_t len = QUOM_TRY(r.len());
  if (len != r.remaining()) return err(DecodeFailure::kShape);
  BytesView name = QUOM_TRY(r.take(static_cast<size_t>(len)));
  if (!is_valid_utf8(name)) return err(DecodeFailure::kBadText);
  return ContainerID::new_root(as_chars(name), ContainerType::from_byte_code(first & 0x7F));
}

}  // namespace

Result<ContainerID, QuomError> ContainerID::try_from_bytes(BytesView bytes) {
  auto id = read_byte_form(bytes);
  if (!id.ok()) return err(QuomError::DecodeError{"Decode container id failed"});
  return std::move(id).value();
}

ContainerID ContainerID::from_bytes(BytesView bytes) {
  auto id = read_byte_form(bytes);
  if (!id.ok()) QUOM_PANIC("Decode container id failed");
  return std::move(id).value();
}

void Compact<ContainerID>::write(ByteWriter& w, const ContainerID& id) {
  if (const auto* r = id.as_root()) {
    w.varint_u32(kRootIndex);
    w.str(r->name.str());
    w.u8(r->container_type.to_declaration_index());
  } else {
    const auto& n = *id.as_normal();
    w.varint_u32(kNormalIndex);
    w.varint_u64(n.peer);
    w.varint_i32(n.counter);
    w.u8(n.container_type.to_declaration_index());
  }
}

DecodeResult<ContainerID> Compact<ContainerID>::read(ByteReader& r) {
  uint32_t index = QUOM_TRY(r.varint_u32());
  if (index == kRootIndex) {
    std::string_view name = QUOM_TRY(r.str());
    uint8_t kind = QUOM_TRY(r.u8());
    return ContainerID::new_root(name, ContainerType::from_declaration_index(kind));
  }
  if (index == kNormalIndex) {
    PeerID peer = QUOM_TRY(r.varint_u64());
    Counter counter = QUOM_TRY(r.varint_i32());
    uint8_t kind = QUOM_TRY(r.u8());
    return ContainerID(
        ContainerID::Normal{peer, counter, ContainerType::from_declaration_index(kind)});
  }
  return err(DecodeFailure::kShape);
}

}  // namespace quom
