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

// The office engine's one rounding of positions and sizes to two decimals: `v` widened to 64
// bits, multiplied by 100, rounded to the nearest integer with halves away from zero, divided by
// 100 and narrowed to the nearest 32-bit float. 10.125 gives the float nearest 10.13, -10.125
// the one nearest -10.13. NaN and infinities come back as they are.
float round_hundredths(float v);

}  // namespace tessavant::engine::geometry
