// A page picture drawn into pixels at 1.5 pixels per point: Cairo fills and strokes the
// rectangles, FreeType gives each glyph's coverage from the run's font bytes, which is blended
// into the pixels by the run's colour.
//
//   render::Image image = QUOM_TRY(render::rasterise(picture));   // 918 × 1188 for a text page
//   std::string png = QUOM_TRY(render::encode_png(image));
#pragma once

#include <cstdint>
#include <vector>

#include "base/result.h"
#include "host/error.h"
#include "host/render/picture.h"

namespace tessavant::host::render {

inline constexpr double kPixelsPerPoint = 1.5;

// Straight (not premultiplied) 8-bit RGBA pixels, row after row from the top.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;

  // The pixel at (x, y); REQUIRES: x < width, y < height.
  Color at(uint32_t x, uint32_t y) const {
    const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

// The picture on opaque white, ⌈width × 1.5⌉ × ⌈height × 1.5⌉ pixels, the items painted in
// order. Rectangles with a coordinate that is not finite or with left past right or top past
// bottom are skipped, and so are glyph runs whose bytes are no TrueType, OpenType or collection
// font and glyphs the font cannot give an outline for (colour bitmaps among them). Fails with
// "the picture is empty" for a picture of no pixels (or one 2^29 or more pixels wide).
quom::Result<Image, HostError> rasterise(const Picture& picture);

}  // namespace tessavant::host::render
