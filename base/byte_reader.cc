#include "base/byte_reader.h"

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
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    uint8_t c = s[i];
    if (c < 0x80) {
      ++i;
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
      return false;
    }
    if (n - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      uint8_t cc = s[i + k];
      if ((cc & 0xC0) != 0x80) return false;
      cp = cp << 6 | (cc & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace quom
