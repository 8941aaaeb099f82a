// Counting UTF-8 text while checking it, so that text from outside is read once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/bytes.h"

namespace quom {

struct Utf8Counts {
  size_t chars = 0;  // Unicode scalar values
  size_t utf16 = 0;  // UTF-16 code units
};

// count_valid_utf8 for any text.
std::optional<Utf8Counts> count_valid_utf8_of_any_length(BytesView bytes);

// The counts of `bytes`, taken in the same pass that checks them as is_valid_utf8 does; none when
// they are not valid UTF-8. A typed character or word of ASCII is counted inline.
inline std::optional<Utf8Counts> count_valid_utf8(BytesView bytes) {
  if (bytes.size() <= 8) {
    uint8_t any = 0;
    for (uint8_t b : bytes) any |= b;
    if (any < 0x80) return Utf8Counts{bytes.size(), bytes.size()};
  }
  return count_valid_utf8_of_any_length(bytes);
}

}  // namespace quom
