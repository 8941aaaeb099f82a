#include "engine/geometry.h"

#include <fmt/format.h>

#include <cmath>

namespace tessavant::engine::geometry {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// One channel as an unsigned base-16 number of two characters; a leading "+" is a sign, as in
// the usual unsigned number readers, so "+f" is 15.
std::optional<uint8_t> channel(std::string_view pair) {
  if (pair[0] == '+') {
    int d = hex_digit(pair[1]);
    if (d < 0) return std::nullopt;
    return static_cast<uint8_t>(d);
  }
  int hi = hex_digit(pair[0]);
  int lo = hex_digit(pair[1]);
  if (hi < 0 || lo < 0) return std::nullopt;
  return static_cast<uint8_t>(hi * 16 + lo);
}

}  // namespace

std::optional<Color> Color::parse(std::string_view text) {
  if ((text.size() != 7 && text.size() != 9) || text[0] != '#') return std::nullopt;
  uint8_t channels[4] = {0, 0, 0, 255};
  for (size_t i = 0; i * 2 + 1 < text.size(); ++i) {
    std::string_view pair = text.substr(1 + i * 2, 2);
    // A pair must start on a character boundary, and so must the next one.
    if (is_continuation(pair[0]) ||
        (1 + i * 2 + 2 < text.size() && is_continuation(text[3 + i * 2]))) {
      return std::nullopt;
    }
    auto c = channel(pair);
    if (!c) return std::nullopt;
    channels[i] = *c;
  }
  return Color{channels[0], channels[1], channels[2], channels[3]};
}

std::string Color::to_string() const {
  if (a == 255) return fmt::format("#{:02x}{:02x}{:02x}", r, g, b);
  return fmt::format("#{:02x}{:02x}{:02x}{:02x}", r, g, b, a);
}

float round_hundredths(float v) {
  // The product is exact (a 24-bit mantissa times 100 fits the 53 bits of a double), so a half is
  // seen as a half and std::round takes it away from zero.
  const double scaled = static_cast<double>(v) * 100.0;
  return static_cast<float>(std::round(scaled) / 100.0);
}

}  // namespace tessavant::engine::geometry
