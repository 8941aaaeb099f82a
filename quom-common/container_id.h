// ContainerID: the name of a container, either a root container known by name or a normal
// container named by the id of the operation that created it.
//
//   ContainerID body = ContainerID::Root{"body", ContainerType::Text};   // cid:root-body:Text
//   ContainerID map = ContainerID::Normal{12, 3, ContainerType::Map};    // cid:3@12:Map
//
// Forms: the text form above (to_string / try_from), the debug form Root("body" Text) and
// Normal(Map 3@12), the fixed byte form used as storage key (to_bytes / try_from_bytes), and the
// compact form (Compact<ContainerID>). Ids are cheap to copy: a root name is an InternalString.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "base/bytes.h"
#include "base/result.h"
#include "quom-common/container_type.h"
#include "quom-common/id.h"
#include "quom-common/internal_string.h"

namespace quom {

struct QuomError;
struct MergeableChild;

struct ContainerID {
  struct Root {
    InternalString name;
    ContainerType container_type;
    friend bool operator==(const Root&, const Root&) = default;
  };
  struct Normal {
    PeerID peer = 0;
    Counter counter = 0;
    ContainerType container_type;
    friend bool operator==(const Normal&, const Normal&) = default;
  };
  using Variant = std::variant<Root, Normal>;

  ContainerID(Root root) : variant(std::move(root)) {}
  ContainerID(Normal normal) : variant(normal) {}
  static ContainerID new_root(std::string_view name, ContainerType type) {
    return Root{InternalString(name), type};
  }
  static ContainerID new_normal(ID id, ContainerType type) {
    return Normal{id.peer, id.counter, type};
  }

  bool is_root() const { return std::holds_alternative<Root>(variant); }
  bool is_normal() const { return std::holds_alternative<Normal>(variant); }
  const Root* as_root() const { return std::get_if<Root>(&variant); }
  const Normal* as_normal() const { return std::get_if<Normal>(&variant); }
  ContainerType container_type() const {
    return std::visit([](const auto& v) { return v.container_type; }, variant);
  }

  // Text to id: "cid:root-<name>:<kind>" (split at the last ":", non-empty name) or
  // "cid:<ID>:<kind>" (exactly one ":" after "cid:"). Absent, without detail, otherwise.
  static std::optional<ContainerID> try_from(std::string_view text);

  // Byte form, the storage key:
  //   Normal  [byte code of kind][peer u64 LE][counter i32 LE]           exactly 13 bytes
  //   Root    [0x80 | byte code of kind][name length LEB128][name UTF-8]
  // An unknown kind with a code of 128 or more does not read back as written (the high bit of the
  // first byte marks a root).
  Bytes to_bytes() const;
  // Reads the byte form of untrusted bytes; every failure is
  // QuomError::DecodeError("Decode container id failed").
  static Result<ContainerID, QuomError> try_from_bytes(BytesView bytes);
  // Reads bytes the engine wrote itself. REQUIRES: well-formed (stops the process otherwise).
  static ContainerID from_bytes(BytesView bytes);

  // Mergeable child containers (mergeable.h): the deterministic Root id of the child of kind
  // `type` under `key` of the map `parent`. REQUIRES: parent is a Map (stops the process
  // otherwise).
  static ContainerID new_mergeable(const ContainerID& parent, std::string_view key,
                                   ContainerType type);
  // A Root whose name is the mergeable prefix followed by a valid payload.
  bool is_mergeable() const;
  // The parent (always of kind Map), key and kind of a mergeable id; absent for any other id.
  std::optional<MergeableChild> parse_mergeable() const;

  friend bool operator==(const ContainerID&, const ContainerID&) = default;

  Variant variant;
};

struct MergeableChild {
  ContainerID parent;
  std::string key;
  ContainerType container_type;
  friend bool operator==(const MergeableChild&, const MergeableChild&) = default;
};

// Text form: "cid:root-<name>:<kind>" or "cid:<counter>@<peer>:<kind>".
std::string to_string(const ContainerID& id);
// Debug form: Root("body" Text) or Normal(Map 3@12).
std::string debug_string(const ContainerID& id);
// Stream output: the text form.
std::ostream& operator<<(std::ostream& os, const ContainerID& id);

// Compact form, a tagged union:
//   0 Root    name as text; kind as one byte
//   1 Normal  peer u64 varint; counter zig-zag i32 varint; kind as one byte
// The kind byte is the declaration index (Text 0, Map 1, List 2, MovableList 3, Tree 4; an unknown
// kind its code); bytes from 5 up read as Unknown. Other variant indexes fail with a shape error.
template <>
struct Compact<ContainerID> {
  static constexpr uint32_t kRootIndex = 0;
  static constexpr uint32_t kNormalIndex = 1;
  static void write(ByteWriter& w, const ContainerID& id);
  static DecodeResult<ContainerID> read(ByteReader& r);
};

}  // namespace quom

template <>
struct std::hash<quom::ContainerID> {
  size_t operator()(const quom::ContainerID& id) const {
    if (const auto* r = id.as_root()) {
      return quom::hash_values(uint8_t{0}, r->name, r->container_type);
    }
    const auto& n = *id.as_normal();
    return quom::hash_values(uint8_t{1}, n.peer, n.counter, n.container_type);
  }
};
