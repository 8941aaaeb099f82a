#include "host/utf8.h"

#include <cstdint>

#include "base/white_space.h"

namespace tessavant::host {
namespace {

struct Sequence {
  size_t length;  // bytes taken: the whole sequence, or the ill-formed prefix (at least 1)
  bool valid;
  char32_t code_point;
};

// Decodes the sequence starting at text[i] (i < size) by the well-formedness table of UTF-8.
Sequence sequence_at(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = byte(i);
  if (lead < 0x80) return {1, true, lead};
  size_t length;
  uint8_t low = 0x80, high = 0xBF;  // range of the second byte
  char32_t cp;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, false, 0};
  }
  for (size_t k = 1; k < length; ++k) {
    if (i + k >= text.size()) return {k, false, 0};
    const uint8_t b = byte(i + k);
    const uint8_t lo = k == 1 ? low : 0x80, hi = k == 1 ? high : 0xBF;
    if (b < lo || b > hi) return {k, false, 0};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {length, true, cp};
}

}  // namespace

std::optional<size_t> invalid_utf8_at(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const Sequence s = sequence_at(text, i);
    if (!s.valid) return i;
    i += s.length;
  }
  return std::nullopt;
}

std::string lossy_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const Sequence s = sequence_at(text, i);
    if (s.valid) {
      out.append(text.substr(i, s.length));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += s.length;
  }
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const Sequence s = sequence_at(text, begin);
    if (!s.valid || !quom::is_white_space(s.code_point)) break;
    begin += s.length;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t start = end - 1;  // step back to the lead byte of the last sequence
    while (start > begin && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    const Sequence s = sequence_at(text, start);
    if (!s.valid || start + s.length != end || !quom::is_white_space(s.code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace tessavant::host
