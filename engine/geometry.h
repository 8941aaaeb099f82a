// Geometry shared by the document model, layout and painting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessavant::engine::geometry {

// An RGBA colour. Text form: "#" and six lower-case hexadecimal digits, eight when alpha is not
// 255.
struct Color {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  uint8_t a = 255;

  // "#rrggbb" or "#rrggbbaa" in either case; anything else (other lengths, no "#", a pair that is
  // not a base-16 number or splits a multi-byte character) gives none.
  static std::optional<Color> parse(std::string_view text);
  std::string to_string() const;

  friend bool operator==(const Color&, const Color&) = default;
};

}  // namespace tessavant::engine::geometry
