// PosType: the unit in which a text position or length is counted. Every conversion of a text
// position from one unit to another goes through the rich-text rope (richtext_state.h).
#pragma once

#include <cstdint>
#include <string_view>

namespace quom::richtext {

// The values are fixed: the unit travels as this byte.
enum class PosType : uint8_t {
  kBytes = 0,    // one byte of the UTF-8 encoding
  kUnicode = 1,  // one Unicode scalar value
  kUtf16 = 2,    // one UTF-16 code unit (a scalar above U+FFFF counts 2)
  kEvent = 3,    // positions in text events and deltas; the same as kUnicode here
  kEntity = 4,   // one scalar value of text, or one style anchor
};

inline constexpr size_t kPosTypeCount = 5;

constexpr size_t pos_type_index(PosType t) {
  return static_cast<size_t>(t);
}

// "Bytes", "Unicode", "Utf16", "Event" or "Entity".
constexpr std::string_view pos_type_name(PosType t) {
  switch (t) {
    case PosType::kBytes:
      return "Bytes";
    case PosType::kUnicode:
      return "Unicode";
    case PosType::kUtf16:
      return "Utf16";
    case PosType::kEvent:
      return "Event";
    case PosType::kEntity:
      return "Entity";
  }
  return "?";
}

}  // namespace quom::richtext
