#include "quom-internal/utils/utf8.h"

#include <cstdint>
#include <cstring>

namespace quom {

size_t count_unicode_scalars(std::string_view text) {
  // Eight bytes at a time: a continuation byte has its top bit set and the next one clear.
  constexpr uint64_t kTops = 0x8080808080808080u;
  size_t continuations = 0;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word = 0;
    std::memcpy(&word, text.data() + i, 8);
    // One bit per continuation byte at the byte's bottom; the multiply sums the eight bytes.
    const uint64_t marks = (word & ~(word << 1) & kTops) >> 7;
    continuations += static_cast<size_t>((marks * 0x0101010101010101u) >> 56);
  }
  for (; i < text.size(); ++i) continuations += (static_cast<uint8_t>(text[i]) & 0xC0) == 0x80;
  return text.size() - continuations;
}

std::optional<size_t> unicode_to_byte_offset(std::string_view text, size_t pos) {
  size_t offset = 0;
  for (size_t i = 0; i < pos; ++i) {
    if (offset >= text.size()) return std::nullopt;
    offset += utf8_char_len(static_cast<uint8_t>(text[offset]));
  }
  if (offset > text.size()) return std::nullopt;  // a cut-off last character
  return offset;
}

}  // namespace quom
