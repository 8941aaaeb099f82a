// A small glyph rasteriser for the layout programs that draw into PNGs, to look at: outlines
// from HarfBuzz at a run's variations, filled with the nonzero rule by supersampling, in grey.
#pragma once

#include <hb.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

namespace tessavant::engine::glyph_raster {

inline constexpr float kScale = 2;  // pixels per point
inline constexpr int kSamples = 4;  // per pixel along each axis

struct Point {
  float x, y;
};

// An outline as closed polygons, in pixels.
struct Outline {
  std::vector<std::vector<Point>> contours;
  float x0, y0, scale;  // the glyph's origin in pixels and pixels per font unit
  Point last{};
  Point map(float x, float y) const { return {x0 + x * scale, y0 - y * scale}; }
};

inline void move_to(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
  auto* o = static_cast<Outline*>(data);
  o->contours.emplace_back();
  o->last = {x, y};
  o->contours.back().push_back(o->map(x, y));
}
inline void line_to(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
  auto* o = static_cast<Outline*>(data);
  o->last = {x, y};
  o->contours.back().push_back(o->map(x, y));
}
inline void quadratic_to(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float cx, float cy,
                         float x, float y, void*) {
  auto* o = static_cast<Outline*>(data);
  const Point p0 = o->last;
  for (int i = 1; i <= 8; ++i) {
    float t = i / 8.f, u = 1 - t;
    o->contours.back().push_back(o->map(u * u * p0.x + 2 * u * t * cx + t * t * x,
                                        u * u * p0.y + 2 * u * t * cy + t * t * y));
  }
  o->last = {x, y};
}
inline void cubic_to(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float c1x, float c1y,
                     float c2x, float c2y, float x, float y, void*) {
  auto* o = static_cast<Outline*>(data);
  const Point p0 = o->last;
  for (int i = 1; i <= 12; ++i) {
    float t = i / 12.f, u = 1 - t;
    o->contours.back().push_back(
        o->map(u * u * u * p0.x + 3 * u * u * t * c1x + 3 * u * t * t * c2x + t * t * t * x,
               u * u * u * p0.y + 3 * u * u * t * c1y + 3 * u * t * t * c2y + t * t * t * y));
  }
  o->last = {x, y};
}
inline void close_path(hb_draw_funcs_t*, void*, hb_draw_state_t*, void*) {}

struct Image {
  int width, height;
  std::vector<float> ink;  // coverage, 0 to 1

  // Fills the outline with the nonzero rule, sampled kSamples × kSamples per pixel.
  void fill(const Outline& o) {
    float top = 1e9f, bottom = -1e9f;
    for (const auto& c : o.contours) {
      for (const Point& p : c) {
        top = std::min(top, p.y);
        bottom = std::max(bottom, p.y);
      }
    }
    int row0 = std::max(0, static_cast<int>(std::floor(top * kSamples)));
    int row1 = std::min(height * kSamples - 1, static_cast<int>(std::ceil(bottom * kSamples)));
    std::vector<std::pair<float, int>> crossings;
    for (int sy = row0; sy <= row1; ++sy) {
      const float y = (sy + 0.5f) / kSamples;
      crossings.clear();
      for (const auto& c : o.contours) {
        for (size_t i = 0; i < c.size(); ++i) {
          Point a = c[i], b = c[(i + 1) % c.size()];
          if ((a.y <= y) == (b.y <= y)) continue;
          float x = a.x + (y - a.y) / (b.y - a.y) * (b.x - a.x);
          crossings.push_back({x, a.y < b.y ? 1 : -1});
        }
      }
      std::sort(crossings.begin(), crossings.end());
      int winding = 0;
      for (size_t i = 0; i + 1 < crossings.size(); ++i) {
        winding += crossings[i].second;
        if (winding == 0) continue;
        int sx0 = static_cast<int>(std::ceil(crossings[i].first * kSamples - 0.5f));
        int sx1 = static_cast<int>(std::floor(crossings[i + 1].first * kSamples - 0.5f));
        for (int sx = std::max(0, sx0); sx <= std::min(width * kSamples - 1, sx1); ++sx) {
          ink[static_cast<size_t>(sy / kSamples) * width + sx / kSamples] +=
              1.f / (kSamples * kSamples);
        }
      }
    }
  }

  void rule(float x0, float x1, float y, float thickness) {
    for (int py = static_cast<int>(y); py < static_cast<int>(y + std::max(1.f, thickness)); ++py) {
      for (int px = std::max(0, static_cast<int>(x0)); px < std::min(width, static_cast<int>(x1));
           ++px) {
        if (py >= 0 && py < height) ink[static_cast<size_t>(py) * width + px] = 1;
      }
    }
  }
};

// HarfBuzz draw callbacks that collect an Outline. Made once; never destroyed.
inline hb_draw_funcs_t* outline_funcs() {
  static hb_draw_funcs_t* funcs = [] {
    hb_draw_funcs_t* f = hb_draw_funcs_create();
    hb_draw_funcs_set_move_to_func(f, move_to, nullptr, nullptr);
    hb_draw_funcs_set_line_to_func(f, line_to, nullptr, nullptr);
    hb_draw_funcs_set_quadratic_to_func(f, quadratic_to, nullptr, nullptr);
    hb_draw_funcs_set_cubic_to_func(f, cubic_to, nullptr, nullptr);
    hb_draw_funcs_set_close_path_func(f, close_path, nullptr, nullptr);
    hb_draw_funcs_make_immutable(f);
    return f;
  }();
  return funcs;
}

// Writes the image as an 8-bit grey PNG, ink dark on white. False when the file cannot be made.
inline bool write_png(const char* path, const Image& image) {
  FILE* file = std::fopen(path, "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(static_cast<size_t>(image.width));
  for (int r = 0; r < image.height; ++r) {
    for (int c = 0; c < image.width; ++c) {
      float v = std::min(1.f, image.ink[static_cast<size_t>(r) * image.width + c]);
      row[c] = static_cast<png_byte>(255 - std::lround(v * 255));
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0;
}

}  // namespace tessavant::engine::glyph_raster
