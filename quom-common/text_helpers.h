// Strict decimal parsing and string-literal quoting, shared by the text forms of this module.
#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/quote_escaped.h"

namespace quom {

// Parses an optional sign ("+", or "-" when `allow_minus`), then one or more digits 0-9 and
// nothing else, within T's range.
template <class T>
std::optional<T> parse_decimal(std::string_view text, bool allow_minus) {
  static_assert(std::is_integral_v<T>);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || (allow_minus && text[0] == '-'))) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars takes the minus sign itself; re-attach it so that the most negative value fits.
  std::string buf;
  if (negative) {
    buf.reserve(text.size() + 1);
    buf += '-';
    buf += text;
    text = buf;
  }
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace quom
