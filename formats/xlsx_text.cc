#include "formats/xlsx_text.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>

#include "engine/xml_chars.h"

namespace tessavant::formats {
namespace {
namespace xlsx_text_local {

namespace xml_chars = engine::xml::xml_chars;

constexpr size_t kEscapeSize = 7;  // "_x" HHHH "_"

std::optional<uint32_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// The UTF-16 unit of the escape at `text[at]`, if one stands there.
std::optional<uint32_t> escape_at(std::string_view text, size_t at) {
  if (text.size() - at < kEscapeSize || text[at] != '_' || text[at + 1] != 'x' ||
      text[at + 6] != '_') {
    return std::nullopt;
  }
  uint32_t unit = 0;
  for (size_t k = 2; k < 6; ++k) {
    const std::optional<uint32_t> digit = hex_digit(text[at + k]);
    if (!digit) return std::nullopt;
    unit = unit * 16 + *digit;
  }
  return unit;
}

bool needs_escape(char32_t c) {
  return (c < 0x20 && c != '\t' && c != '\n') || c == 0xFFFE || c == 0xFFFF;
}

}  // namespace xlsx_text_local
}  // namespace

std::string xlsx_escaped(std::string_view text) {
  using namespace xlsx_text_local;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    const char32_t c = xml_chars::next_char(text, i);
    if (c == xml_chars::kInvalid) {
      out += "\uFFFD";
    } else if (needs_escape(c) || (c == '_' && escape_at(text, at))) {
      fmt::format_to(std::back_inserter(out), "_x{:04X}_", static_cast<uint32_t>(c));
    } else {
      out.append(text.substr(at, i - at));
    }
  }
  return out;
}

std::string xlsx_unescaped(std::string_view text) {
  using namespace xlsx_text_local;
  if (text.find("_x") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const std::optional<uint32_t> unit = escape_at(text, i);
    if (!unit) {
      out += text[i++];
      continue;
    }
    i += kEscapeSize;
    char32_t c = *unit;
    if (c >= 0xD800 && c <= 0xDBFF) {
      const std::optional<uint32_t> low = escape_at(text, i);
      if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (*low - 0xDC00);
        i += kEscapeSize;
      }
    }
    xml_chars::append_utf8(out, c >= 0xD800 && c <= 0xDFFF ? U'\uFFFD' : c);
  }
  return out;
}

}  // namespace tessavant::formats
