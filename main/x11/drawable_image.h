// Reading pixels of windows and pixmaps: through MIT-SHM (a segment per call) where the server can
// attach one, else GetImage in strips; converted from the drawable's TrueColor format to RGB.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>

#include "main/platform/rgb_image.h"
#include "main/x11/connection.h"

namespace tessavant::computer_use {

// How the pixels of one depth are stored: 32 bits each, the channels at their masks.
struct X11PixelFormat {
  uint8_t depth = 0;
  uint32_t red_mask = 0;
  uint32_t green_mask = 0;
  uint32_t blue_mask = 0;
  // Bytes of a pixel from the most significant one.
  bool msb_first = false;
  friend bool operator==(const X11PixelFormat&, const X11PixelFormat&) = default;
};

// The format of `visual` at `depth` on `link`'s screen; none unless the visual is TrueColor of
// depth 24 or 32 stored at 32 bits a pixel. With visual 0, the first TrueColor visual of that depth
// (pixmaps have none of their own).
std::optional<X11PixelFormat> x11_pixel_format(const X11Link& link, xcb_visualid_t visual,
                                               uint8_t depth);

// `width` × `height` pixels of `drawable` from (x, y) as RGB. None when the server answers with an
// error (a window gone meanwhile, an area outside a pixmap) or a reply of the wrong size.
// REQUIRES: width and height positive.
std::optional<RgbImage> read_drawable(X11Link& link, xcb_drawable_t drawable,
                                      const X11PixelFormat& format, int16_t x, int16_t y,
                                      uint16_t width, uint16_t height);

// Converts `count` pixels of `format` at `data` to RGB at `out`.
void x11_pixels_to_rgb(const uint8_t* data, size_t count, const X11PixelFormat& format,
                       uint8_t* out);

}  // namespace tessavant::computer_use
