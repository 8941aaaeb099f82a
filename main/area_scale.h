// Area-averaging resampling: each output pixel is the mean of the source area it covers.
#pragma once

#include <cstdint>

#include "main/geometry.h"
#include "main/platform/rgb_image.h"

namespace tessavant::computer_use {

// The part `from` of `source` (in source pixels; what lies outside the source counts as black)
// stretched to `width` × `height` pixels. REQUIRES: `from` finite with a positive width and
// height; `width` and `height` positive.
RgbImage area_scale(const RgbImage& source, const Rect& from, int64_t width, int64_t height);

}  // namespace tessavant::computer_use
