#include "host/render/raster.h"

#include "host/render/faces.h"

#include <cairo.h>
#include FT_BITMAP_H
#include FT_OUTLINE_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>

namespace tessavant::host::render {
namespace {

// Glyph positions beyond this many pixels are skipped: they lie far off any picture and would
// overflow FreeType's 26.6 coordinates.
constexpr double kFarAway = 1 << 24;
// Run sizes in pixels beyond this are skipped: FreeType refuses sizes of 2^16 pixels or more.
constexpr double kLargestSize = 65535;

struct CairoSurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoFree {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

bool finite(float a, float b, float c, float d) {
  return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
}

void set_source(cairo_t* cr, const Color& c) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

// The ellipse inscribed in the box as four cubic curves from its right point, clockwise on the
// page.
void ellipse_path(cairo_t* cr, double left, double top, double right, double bottom) {
  constexpr double kKappa = 0.5522847;
  const double cx = (left + right) / 2, cy = (top + bottom) / 2;
  const double rx = (right - left) / 2, ry = (bottom - top) / 2;
  const double kx = rx * kKappa, ky = ry * kKappa;
  cairo_move_to(cr, cx + rx, cy);
  cairo_curve_to(cr, cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry);
  cairo_curve_to(cr, cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy);
  cairo_curve_to(cr, cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry);
  cairo_curve_to(cr, cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy);
  cairo_close_path(cr);
}

void paint_rectangle(cairo_t* cr, const Rectangle& r) {
  if (!finite(r.left, r.top, r.right, r.bottom) || r.left > r.right || r.top > r.bottom) return;
  const double k = kPixelsPerPoint;
  cairo_new_path(cr);
  if (r.oval) {
    ellipse_path(cr, r.left * k, r.top * k, r.right * k, r.bottom * k);
  } else {
    cairo_rectangle(cr, r.left * k, r.top * k, (r.right - r.left) * k, (r.bottom - r.top) * k);
  }
  if (r.fill) {
    set_source(cr, *r.fill);
    cairo_fill_preserve(cr);
  }
  if (r.stroke && std::isfinite(r.stroke->width) && r.stroke->width > 0) {
    set_source(cr, r.stroke->color);
    cairo_set_line_width(cr, r.stroke->width * k);
    cairo_stroke_preserve(cr);
  }
  cairo_new_path(cr);
}

// The pixels of a Cairo image surface (ARGB32, premultiplied), blended into by glyph masks. Every
// paint keeps the white background's alpha of 255, so premultiplied and straight colour agree and
// the blend works on the stored channels directly.
class Pixels {
 public:
  explicit Pixels(cairo_surface_t* surface)
      : data_(cairo_image_surface_get_data(surface)),
        stride_(cairo_image_surface_get_stride(surface)),
        width_(cairo_image_surface_get_width(surface)),
        height_(cairo_image_surface_get_height(surface)) {}

  int64_t width() const { return width_; }
  int64_t height() const { return height_; }

  // Blends coverage `c` of a glyph in `color` into the pixel at (x, y), inside the picture.
  void blend(int64_t x, int64_t y, uint8_t c, const Color& color) {
    if (c == 0) return;
    auto* pixel = reinterpret_cast<uint32_t*>(data_ + y * stride_) + x;
    const double weight = (c / 255.0) * (color.a / 255.0);
    const auto mix = [weight](double run, uint32_t picture) {
      return static_cast<uint32_t>(
          std::min(255.0, std::round(weight * run + (1 - weight) * static_cast<double>(picture))));
    };
    const uint32_t p = *pixel;
    *pixel = mix(255, p >> 24) << 24 | mix(color.r, (p >> 16) & 0xff) << 16 |
             mix(color.g, (p >> 8) & 0xff) << 8 | mix(color.b, p & 0xff);
  }

 private:
  unsigned char* data_;
  int64_t stride_;
  int64_t width_;
  int64_t height_;
};

// Draws one glyph whose origin lies at (x, y) pixels. The outline is scaled and unhinted,
// thickened, slanted, and moved by the position's fraction; only the part of its coverage that
// falls inside the picture is rendered, so no glyph costs more memory than the picture.
void paint_glyph(Pixels& pixels, FT_Face face, const engine::scene::GlyphRun& run, uint32_t id,
                 double x, double y, double size) {
  if (!std::isfinite(x) || !std::isfinite(y) || std::abs(x) > kFarAway || std::abs(y) > kFarAway) {
    return;
  }
  FT_Outline* outline = glyph_outline(face, run, id, size);
  if (!outline) return;
  const double fx = std::floor(x), fy = std::floor(y);
  // FreeType's y grows upwards.
  FT_Outline_Translate(outline, static_cast<FT_Pos>(std::lround((x - fx) * 64)),
                       -static_cast<FT_Pos>(std::lround((y - fy) * 64)));
  FT_BBox box;
  FT_Outline_Get_CBox(outline, &box);
  const auto ox = static_cast<int64_t>(fx), oy = static_cast<int64_t>(fy);
  // Columns and rows of the picture the glyph covers, clipped to it.
  const int64_t x0 = std::max<int64_t>(ox + (box.xMin >> 6), 0);
  const int64_t x1 = std::min<int64_t>(ox + ((box.xMax + 63) >> 6), pixels.width());
  const int64_t y0 = std::max<int64_t>(oy - ((box.yMax + 63) >> 6), 0);
  const int64_t y1 = std::min<int64_t>(oy - (box.yMin >> 6), pixels.height());
  if (x0 >= x1 || y0 >= y1) return;
  const auto columns = static_cast<unsigned>(x1 - x0), rows = static_cast<unsigned>(y1 - y0);
  std::vector<unsigned char> mask(static_cast<size_t>(columns) * rows);
  FT_Bitmap bitmap;
  FT_Bitmap_Init(&bitmap);
  bitmap.width = columns;
  bitmap.rows = rows;
  bitmap.pitch = static_cast<int>(columns);
  bitmap.buffer = mask.data();
  bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
  bitmap.num_grays = 256;
  // The bitmap's bottom-left corner becomes the outline's origin.
  FT_Outline_Translate(outline, -static_cast<FT_Pos>((x0 - ox) * 64),
                       -static_cast<FT_Pos>((oy - y1) * 64));
  if (FT_Outline_Get_Bitmap(face->glyph->library, outline, &bitmap) != 0) return;
  for (unsigned row = 0; row < rows; ++row) {
    for (unsigned column = 0; column < columns; ++column) {
      pixels.blend(x0 + column, y0 + row, mask[static_cast<size_t>(row) * columns + column],
                   run.color);
    }
  }
}

void paint_run(Pixels& pixels, Faces& faces, const engine::scene::GlyphRun& run) {
  const double size = run.size * kPixelsPerPoint;
  if (!(size > 0) || size > kLargestSize) return;
  FT_Face face = faces.prepare(run, size);
  if (!face) return;
  for (const engine::scene::Glyph& g : run.glyphs) {
    paint_glyph(pixels, face, run, g.id, g.x * kPixelsPerPoint, g.y * kPixelsPerPoint, size);
  }
}

}  // namespace

quom::Result<Image, HostError> rasterise(const Picture& picture) {
  const double w = std::ceil(static_cast<double>(picture.width) * kPixelsPerPoint);
  const double h = std::ceil(static_cast<double>(picture.height) * kPixelsPerPoint);
  if (!(w >= 1) || !(h >= 1) || w >= (1 << 29)) return quom::err(HostError("the picture is empty"));
  if (w > INT32_MAX || h > INT32_MAX) return quom::err(HostError("the picture is too large"));
  const std::unique_ptr<cairo_surface_t, CairoSurfaceFree> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(w), static_cast<int>(h)));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    return quom::err(HostError(cairo_status_to_string(cairo_surface_status(surface.get())))
                         .context("the picture could not be drawn"));
  }
  {
    const std::unique_ptr<cairo_t, CairoFree> cr(cairo_create(surface.get()));
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_paint(cr.get());
    cairo_set_fill_rule(cr.get(), CAIRO_FILL_RULE_WINDING);
    cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_DEFAULT);
    cairo_set_miter_limit(cr.get(), 4);
    cairo_set_line_join(cr.get(), CAIRO_LINE_JOIN_MITER);
    Faces faces;
    for (const Item& item : picture.items) {
      if (const auto* rectangle = std::get_if<Rectangle>(&item)) {
        paint_rectangle(cr.get(), *rectangle);
        continue;
      }
      // Glyphs are blended into the pixels themselves, between Cairo's paints.
      cairo_surface_flush(surface.get());
      Pixels pixels(surface.get());
      paint_run(pixels, faces, std::get<Glyphs>(item).run);
      cairo_surface_mark_dirty(surface.get());
    }
    cairo_surface_flush(surface.get());
  }
  Image image;
  image.width = static_cast<uint32_t>(w);
  image.height = static_cast<uint32_t>(h);
  image.rgba.resize(static_cast<size_t>(image.width) * image.height * 4);
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (uint32_t y = 0; y < image.height; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
    uint8_t* out = &image.rgba[static_cast<size_t>(y) * image.width * 4];
    for (uint32_t x = 0; x < image.width; ++x, out += 4) {
      const uint32_t p = row[x];
      const uint32_t a = p >> 24;
      // Straight colour from premultiplied; a no-op for the opaque pixels every page has.
      const auto straight = [a](uint32_t c) {
        return static_cast<uint8_t>(a == 0     ? 0
                                    : a == 255 ? c
                                               : std::min(255u, (c * 255 + a / 2) / a));
      };
      out[0] = straight((p >> 16) & 0xff);
      out[1] = straight((p >> 8) & 0xff);
      out[2] = straight(p & 0xff);
      out[3] = static_cast<uint8_t>(a);
    }
  }
  return image;
}

}  // namespace tessavant::host::render
