#include "host/base64.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

namespace tessavant::host {
namespace {

// The 6-bit value of a base64 symbol, or -1.
int symbol_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

HostError invalid_symbol(std::string_view what, std::string_view text, size_t offset) {
  return HostError(fmt::format("invalid {} {}, offset {}", what,
                               static_cast<unsigned>(static_cast<uint8_t>(text[offset])), offset));
}

constexpr std::string_view kSymbols =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string encode_base64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t bits = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16 |
                          static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8 |
                          static_cast<uint8_t>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kSymbols[(bits >> shift) & 63]);
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t bits = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16;
    if (rest == 2) bits |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
    out.push_back(kSymbols[bits >> 18]);
    out.push_back(kSymbols[(bits >> 12) & 63]);
    out.push_back(rest == 2 ? kSymbols[(bits >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

quom::Result<std::string, HostError> decode_base64(std::string_view text) {
  const size_t padding_at = std::min(text.find('='), text.size());
  for (size_t i = 0; i < padding_at; ++i) {
    if (symbol_value(text[i]) < 0) return quom::err(invalid_symbol("symbol", text, i));
  }
  for (size_t i = padding_at; i < text.size(); ++i) {
    // Padding belongs only at the very end.
    if (text[i] != '=') return quom::err(invalid_symbol("symbol", text, padding_at));
  }
  if (text.size() % 4 != 0) return quom::err(HostError("invalid input length"));
  const size_t padding = text.size() - padding_at;
  if (padding > 2) return quom::err(HostError("invalid padding"));

  std::string out;
  out.reserve(padding_at / 4 * 3 + 2);
  uint32_t bits = 0;
  int count = 0;
  for (size_t i = 0; i < padding_at; ++i) {
    bits = (bits << 6) | static_cast<uint32_t>(symbol_value(text[i]));
    if (++count == 4) {
      out.push_back(static_cast<char>(bits >> 16));
      out.push_back(static_cast<char>(bits >> 8));
      out.push_back(static_cast<char>(bits));
      bits = 0, count = 0;
    }
  }
  if (count > 0) {
    // count is 2 (one byte, "==") or 3 (two bytes, "="); the unused low bits must be zero.
    const int unused = count == 2 ? 4 : 2;
    if ((bits & ((1u << unused) - 1)) != 0) {
      return quom::err(invalid_symbol("last symbol", text, padding_at - 1));
    }
    bits >>= unused;
    if (count == 3) out.push_back(static_cast<char>(bits >> 8));
    out.push_back(static_cast<char>(bits));
  }
  return out;
}

}  // namespace tessavant::host
