// RgbImage: a picture as 8-bit red, green and blue samples, rows from the top, with no padding.
#pragma once

#include <cstdint>

#include "base/bytes.h"

namespace tessavant::computer_use {

struct RgbImage {
  int64_t width = 0;
  int64_t height = 0;
  // width × height × 3 bytes.
  quom::Bytes rgb;

  bool empty() const { return width <= 0 || height <= 0; }
  friend bool operator==(const RgbImage&, const RgbImage&) = default;
};

}  // namespace tessavant::computer_use
