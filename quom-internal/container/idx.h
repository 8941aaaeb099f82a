// ContainerIdx: the 32-bit handle under which a document's arena registers a container. Stored ops
// name their container by it, and its kind is read without a lookup.
//
//   bits 0-26   index: position in registration order (at most 2^27 containers per arena)
//   bits 27-30  kind: the byte code (Map 0, List 1, Text 2, Tree 3, MovableList 4); for an unknown
//               kind the low four bits of its code
//   bit 31      1 for an unknown kind
//
// So a Map registered fifth is 4, a Text registered third 0x10000002.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "quom-common/container_type.h"

namespace quom {

class ContainerIdx {
 public:
  static constexpr uint32_t kMaxContainers = uint32_t{1} << 27;
  static constexpr uint32_t kIndexMask = kMaxContainers - 1;

  // The handle of the `index`-th container, of kind `type`. Stops the process when index does
  // not fit 27 bits: it must never reach the kind bits.
  static ContainerIdx from_index_and_type(uint32_t index, ContainerType type);
  // The handle with this 32-bit value, as stored.
  static constexpr ContainerIdx from_u32(uint32_t raw) { return ContainerIdx(raw); }

  constexpr uint32_t to_u32() const { return raw_; }
  constexpr uint32_t to_index() const { return raw_ & kIndexMask; }
  // Inline: every state lookup and op check asks it.
  constexpr ContainerType get_type() const {
    const auto c = static_cast<uint8_t>(raw_ >> 27);
    // Bit 31 marks an unknown kind; without it, codes 5 to 15 are unknown kinds as well.
    if ((c & 0x10) != 0) return ContainerType::Unknown(c & 0xF);
    return ContainerType::from_byte_code(c);
  }

  friend constexpr auto operator<=>(ContainerIdx, ContainerIdx) = default;

 private:
  explicit constexpr ContainerIdx(uint32_t raw) : raw_(raw) {}

  uint32_t raw_;
};

// "ContainerIdx(Text 2)": the kind's display name and the index.
std::string debug_string(ContainerIdx idx);
std::ostream& operator<<(std::ostream& out, ContainerIdx idx);

}  // namespace quom

template <>
struct std::hash<quom::ContainerIdx> {
  size_t operator()(quom::ContainerIdx idx) const { return std::hash<uint32_t>{}(idx.to_u32()); }
};
