// Draws laid-out sample paragraphs into a PNG, to look at the layout: faces, weights, fallback
// files, list marks, right-to-left text and the four alignments. The glyph outlines come from
// HarfBuzz at each run's variations and are filled by a small supersampling rasteriser.
//
//   text_layout_png OUT.png
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/layout/fonts.h"
#include "engine/layout/layout_context.h"
#include "engine/layout/text_layout.h"

namespace tessavant::engine {
namespace {

constexpr float kScale = 2;  // pixels per point
constexpr int kSamples = 4;  // per pixel along each axis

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

void move_to(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
  auto* o = static_cast<Outline*>(data);
  o->contours.emplace_back();
  o->last = {x, y};
  o->contours.back().push_back(o->map(x, y));
}
void line_to(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
  auto* o = static_cast<Outline*>(data);
  o->last = {x, y};
  o->contours.back().push_back(o->map(x, y));
}
void quadratic_to(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float cx, float cy, float x,
                  float y, void*) {
  auto* o = static_cast<Outline*>(data);
  const Point p0 = o->last;
  for (int i = 1; i <= 8; ++i) {
    float t = i / 8.f, u = 1 - t;
    o->contours.back().push_back(o->map(u * u * p0.x + 2 * u * t * cx + t * t * x,
                                        u * u * p0.y + 2 * u * t * cy + t * t * y));
  }
  o->last = {x, y};
}
void cubic_to(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float c1x, float c1y, float c2x,
              float c2y, float x, float y, void*) {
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
void close_path(hb_draw_funcs_t*, void*, hb_draw_state_t*, void*) {}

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

struct Sample {
  std::string text;
  std::string family;
  float size;
  text::Alignment align;
  std::vector<std::pair<text::Property, std::string>> ranged;  // a property over a word
};

}  // namespace
}  // namespace tessavant::engine

int main(int argc, char** argv) {
  using namespace tessavant::engine;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
    return 2;
  }
  const float width = 468, margin = 36;
  std::vector<Sample> samples = {
      {"Inter 11 pt, justified: The quick brown fox jumps over the lazy dog while five boxing "
       "wizards jump quickly. Bold words, italic words and underlined words sit in one line.",
       "Inter",
       11,
       text::Alignment::kJustify,
       {{text::Weight{700}, "Bold words"},
        {text::Italic{}, "italic words"},
        {text::Underline{}, "underlined words"}}},
      {"Petrona 14 pt, centred: A serif face for titles and quotations, with ligatures fi fl.",
       "Petrona",
       14,
       text::Alignment::kCenter,
       {}},
      {"JetBrains Mono 10 pt, end: for (int i = 0; i < n; ++i) sum += v[i];",
       "JetBrains Mono",
       10,
       text::Alignment::kEnd,
       {}},
      {"\u2022 latin bullet   \u25e6 white bullet   \u25aa small square (the complete Inter file)",
       "Petrona",
       12,
       text::Alignment::kStart,
       {}},
      {"Cyrillic in Petrona: \u0416\u0443\u043a \u0438 \u0451\u0436; Greek: \u03a9\u03bc\u03ad"
       "\u03b3\u03b1; Vietnamese: Ti\u1ebfng Vi\u1ec7t; e\u0301 decomposed.",
       "Petrona",
       12,
       text::Alignment::kStart,
       {}},
      {"Weights: Thin Light Regular Medium Bold Black at 30 pt",
       "Inter",
       30,
       text::Alignment::kStart,
       {{text::Weight{100}, "Thin"},
        {text::Weight{300}, "Light"},
        {text::Weight{500}, "Medium"},
        {text::Weight{700}, "Bold"},
        {text::Weight{900}, "Black"}}},
      {"A line\u2028after a line separator, then struck text.",
       "Inter",
       11,
       text::Alignment::kStart,
       {{text::Strikethrough{}, "struck text"}}},
  };
  fonts::Fonts fonts = fonts::Fonts::default_();
  std::vector<text::Layout> layouts;
  float total = margin;
  for (const Sample& s : samples) {
    text::Builder builder(fonts, s.text);
    builder.push_default(text::FamilyName{s.family});
    builder.push_default(text::FontSize{s.size});
    builder.push_default(text::LineHeight{1.4f});
    for (const auto& [p, word] : s.ranged) {
      const size_t at = s.text.find(word);
      builder.push(p, at, at + word.size());
    }
    layouts.push_back(builder.build());
    layouts.back().break_lines(fonts, width);
    layouts.back().align(width, s.align);
    total += layouts.back().height() + 10;
  }
  Image image{static_cast<int>((width + 2 * margin) * kScale),
              static_cast<int>((total + margin) * kScale),
              {}};
  image.ink.assign(static_cast<size_t>(image.width) * image.height, 0);
  hb_draw_funcs_t* funcs = hb_draw_funcs_create();
  hb_draw_funcs_set_move_to_func(funcs, move_to, nullptr, nullptr);
  hb_draw_funcs_set_line_to_func(funcs, line_to, nullptr, nullptr);
  hb_draw_funcs_set_quadratic_to_func(funcs, quadratic_to, nullptr, nullptr);
  hb_draw_funcs_set_cubic_to_func(funcs, cubic_to, nullptr, nullptr);
  hb_draw_funcs_set_close_path_func(funcs, close_path, nullptr, nullptr);
  float y = margin;
  for (const text::Layout& layout : layouts) {
    // The break width's edges, to see the alignment against.
    image.rule(margin * kScale, margin * kScale + 1, y * kScale, layout.height() * kScale);
    image.rule((margin + width) * kScale - 1, (margin + width) * kScale, y * kScale,
               layout.height() * kScale);
    for (const text::Line& line : layout.lines()) {
      for (const text::GlyphRun& run : line.runs) {
        const text::Style& style = layout.styles()[run.style];
        hb_font_t* font = fonts.layout_context().font(*run.file, run.wght, run.opsz);
        const float unit = style.size / static_cast<float>(run.file->upem);
        for (const text::Glyph& g : run.glyphs) {
          Outline o;
          o.x0 = (margin + line.x + g.x + g.x_offset) * kScale;
          o.y0 = (y + line.baseline - g.y_offset) * kScale;
          o.scale = unit * kScale;
          hb_font_get_glyph_shape(font, g.id, funcs, &o);
          image.fill(o);
        }
        const float x0 = (margin + line.x + run.x) * kScale;
        const float x1 = x0 + run.width * kScale;
        if (style.underline) {
          image.rule(x0, x1, (y + line.baseline + style.size * 0.12f) * kScale, style.size * 0.14f);
        }
        if (style.strikethrough) {
          image.rule(x0, x1, (y + line.baseline - style.size * 0.3f) * kScale, style.size * 0.14f);
        }
      }
    }
    y += layout.height() + 10;
  }
  hb_draw_funcs_destroy(funcs);

  FILE* file = std::fopen(argv[1], "wb");
  if (!file) return 1;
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
  std::fclose(file);
  return 0;
}
