// The platform's picture encoder.
#pragma once

#include <optional>

#include "base/bytes.h"
#include "main/platform/rgb_image.h"

namespace tessavant::computer_use {

class ImageCodec {
 public:
  virtual ~ImageCodec() = default;

  // The picture as a JPEG file; `compression_factor` runs from 0 (smallest) to 1 (best). None when
  // it cannot be encoded, as for an empty picture. Any thread.
  virtual std::optional<quom::Bytes> jpeg(const RgbImage& image, double compression_factor) = 0;
};

}  // namespace tessavant::computer_use
