// Byte buffers and the hexadecimal helpers that tests and debug texts use.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quom {

using u128 = unsigned __int128;
using i128 = __int128;

using Bytes = std::vector<uint8_t>;
using BytesView = std::span<const uint8_t>;

inline BytesView as_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
inline std::string_view as_chars(BytesView b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// Lower-case hexadecimal, two digits a byte, no separators.
std::string to_hex(BytesView bytes);
// Reads hexadecimal digits, ignoring spaces; returns false on any other character or odd count.
bool from_hex(std::string_view hex, Bytes* out);
// For tests: panics on malformed input.
Bytes hex_bytes(std::string_view hex);

std::string u128_to_string(u128 v);
std::string i128_to_string(i128 v);

}  // namespace quom
