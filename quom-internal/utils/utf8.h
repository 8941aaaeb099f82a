// Small UTF-8 walks over text already known to be valid UTF-8 (see is_valid_utf8 in
// base/byte_reader.h). Character lengths come from the lead byte alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quom {

// Bytes of the character that `lead` starts: below 0x80 one, below 0xE0 two, below 0xF0 three,
// else four.
constexpr size_t utf8_char_len(uint8_t lead) {
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// Unicode scalar values in `text`: the bytes that are not continuation bytes (0x80 to 0xBF).
size_t count_unicode_scalars(std::string_view text);

// The byte offset where scalar `pos` starts; the text's byte length for pos == scalar count;
// none past it.
std::optional<size_t> unicode_to_byte_offset(std::string_view text, size_t pos);

}  // namespace quom
