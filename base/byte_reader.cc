#include "base/byte_reader.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "base/utf8.h"

namespace quom {

std::string_view decode_failure_text(DecodeFailure f) {
  switch (f) {
    case DecodeFailure::kUnexpectedEnd:
      return "Hit the end of buffer, expected more data";
    case DecodeFailure::kBadBool:
      return "Found a bool that wasn't 0 or 1";
    case DecodeFailure::kBadText:
      return "Tried to parse invalid utf-8";
    case DecodeFailure::kBadOption:
      return "Found an Option discriminant that wasn't 0 or 1";
    case DecodeFailure::kBadVarint:
      return "Found a varint that did not terminate within its width";
    case DecodeFailure::kShape:
      return "Deserialization failed: the data does not have the expected shape";
  }
  return "unknown decode failure";
}

bool is_valid_utf8(BytesView s) {
  return count_valid_utf8(s).has_value();
}

namespace {

// Whether eight bytes (read little-endian) are four two-byte characters: each even byte a lead
// 110xxxxx above 0xC1 (0xC0 and 0xC1 start only overlong forms), each odd byte a continuation
// 10xxxxxx. Such characters are always scalar values: text of alphabets past ASCII goes four at
// a time.
bool four_two_byte_chars(uint64_t word) {
  if constexpr (std::endian::native != std::endian::little) return false;
  if ((word & 0xC0E0C0E0C0E0C0E0u) != 0x80C080C080C080C0u) return false;
  // A lead's bits 1-4 are not all zero; adding 0x7FFF to each 16-bit lane sets its top bit then.
  const uint64_t payload = word & 0x001E001E001E001Eu;
  return ((payload + 0x7FFF7FFF7FFF7FFFu) & 0x8000800080008000u) == 0x8000800080008000u;
}

}  // namespace

std::optional<Utf8Counts> count_valid_utf8_of_any_length(BytesView s) {
  Utf8Counts counts;
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    // Text is mostly ASCII: take eight such bytes at a time.
    if (n - i >= 8) {
      uint64_t word = 0;
      std::memcpy(&word, s.data() + i, 8);
      if ((word & 0x8080808080808080u) == 0) {
        i += 8;
        counts.chars += 8;
        counts.utf16 += 8;
        continue;
      }
      if (four_two_byte_chars(word)) {
        i += 8;
        counts.chars += 4;
        counts.utf16 += 4;
        continue;
      }
    }
    uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
      ++counts.chars;
      ++counts.utf16;
      continue;
    }
    size_t len;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return std::nullopt;
    }
    if (n - i < len) return std::nullopt;
    for (size_t k = 1; k < len; ++k) {
      uint8_t cc = s[i + k];
      if ((cc & 0xC0) != 0x80) return std::nullopt;
      cp = cp << 6 | (cc & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    i += len;
    ++counts.chars;
    counts.utf16 += len == 4 ? 2 : 1;
  }
  return counts;
}

}  // namespace quom
