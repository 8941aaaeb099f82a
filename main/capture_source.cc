#include "main/capture_source.h"

#include <fmt/format.h>

#include <cmath>

namespace tessavant::computer_use {

quom::Result<Rect, Failure> capture_source(const CaptureConfiguration& configuration, double width,
                                           double height) {
  if (configuration.width > kMaxCaptureSide || configuration.height > kMaxCaptureSide) {
    return quom::err(Failure{
        fmt::format("The capture service cannot make a picture larger than {} pixels on a side.",
                    kMaxCaptureSide)});
  }
  const Rect from = configuration.source_rect.value_or(Rect{0, 0, width, height});
  if (!(from.width > 0 && from.height > 0 && std::isfinite(from.x + from.width) &&
        std::isfinite(from.y + from.height))) {
    return quom::err(Failure{"The capture service cannot capture an empty part of the display."});
  }
  return from;
}

}  // namespace tessavant::computer_use
