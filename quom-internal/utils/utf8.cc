#include "quom-internal/utils/utf8.h"

namespace quom {

size_t count_unicode_scalars(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
  return n;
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
