// The unsigned decimal numbers of the workbook's stored keys, shared by the address parser and
// the width reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessavant::engine::sheet::internal {

// `text` as an unsigned 32-bit decimal number: an optional single "+", then one or more of the
// digits 0 to 9 and nothing else; none for anything else and for values above 4,294,967,295.
inline std::optional<uint32_t> read_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace tessavant::engine::sheet::internal
