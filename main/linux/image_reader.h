// The image reader on Linux: PNG files over libpng, JPEG files over TurboJPEG.
//
// Both report damaged data to us, never on standard error, which the app keeps for its own
// start-up failures.
#pragma once

#include <cstdint>
#include <optional>

#include "base/bytes.h"
#include "main/platform/rgb_image.h"

namespace tessavant::computer_use::linux_os {

// Pictures from outside are refused beyond these sizes before anything is decoded.
constexpr int64_t kMaxImageSide = 16384;
constexpr int64_t kMaxImagePixels = int64_t{1} << 26;

// The picture of a PNG or JPEG file (transparent parts over white); none for any other bytes, for
// damaged data and for a picture beyond the bounds.
std::optional<RgbImage> read_image(quom::BytesView bytes);

}  // namespace tessavant::computer_use::linux_os
