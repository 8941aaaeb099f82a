// Capture: the "capture" request's screenshot of one display, as a JPEG picture of the size the
// agent asks for, optionally of a part of the display and without some windows.
//
//   Capture capture(screens, codec);
//   auto shot = capture.screenshot(display_id, std::nullopt, 1280, 800, {});
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "main/failure.h"
#include "main/geometry.h"
#include "main/platform/image_codec.h"
#include "main/platform/screens.h"

namespace tessavant::computer_use {

// A captured picture: JPEG bytes and the picture's size in pixels.
struct Screenshot {
  quom::Bytes jpeg;
  int64_t width = 0;
  int64_t height = 0;
};

class Capture {
 public:
  Capture(Screens& screens, ImageCodec& codec) : screens_(screens), codec_(codec) {}

  // The display whose id is `display`, or the first display when none has it; `region` in points
  // from the display's top-left corner (none: all of it), scaled to `width` × `height` pixels;
  // `excluding` holds window numbers, of which those not on screen are ignored. The pointer is
  // never drawn. Fails with the capture service's error unchanged, or with a Failure of its own.
  // Blocks the calling (request) thread while the service answers.
  quom::Result<Screenshot, Failure> screenshot(uint32_t display, const std::optional<Rect>& region,
                                               int64_t width, int64_t height,
                                               const std::vector<uint32_t>& excluding);

 private:
  Screens& screens_;
  ImageCodec& codec_;
};

}  // namespace tessavant::computer_use
