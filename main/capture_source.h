// The checks every screen-capture service here makes of a capture's configuration, with their
// messages.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "main/failure.h"
#include "main/geometry.h"
#include "main/platform/screens.h"

namespace tessavant::computer_use {

// The largest picture side a capture service makes.
inline constexpr int64_t kMaxCaptureSide = 16384;

// The part of a display of `width` × `height` points that `configuration` captures, in points from
// its top-left corner. Fails with "The capture service cannot make a picture larger than 16384
// pixels on a side." or "The capture service cannot capture an empty part of the display.".
quom::Result<Rect, Failure> capture_source(const CaptureConfiguration& configuration, double width,
                                           double height);

}  // namespace tessavant::computer_use
