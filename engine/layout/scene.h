// A painted scene: glyph runs and filled rectangles in page coordinates (points, y downward), in
// painting order, for a rasteriser or a PDF writer to draw. Glyph runs refer to the embedded font
// files by their bytes, which live as long as the process; nothing is copied.
//
//   scene::Scene scene;
//   pages.frame.paint_lines(scene, 1, true);   // page 1, with list markers
//   for (const scene::Item& item : scene.items) ...
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "engine/geometry.h"

namespace tessavant::engine::scene {

// One glyph: its id in the run's font and the origin of it on the baseline.
struct Glyph {
  uint32_t id = 0;
  float x = 0;
  float y = 0;
  friend bool operator==(const Glyph&, const Glyph&) = default;
};

// Glyphs of one font at one size in one colour.
struct GlyphRun {
  std::span<const unsigned char> font_data;  // the whole font file, shared
  uint32_t font_index = 0;                   // of the font inside that file
  float size = 0;                            // points
  // One 2.14 fixed-point value per variation axis of the font, in its axis order (none for a
  // font without axes).
  std::vector<int16_t> coords;
  bool embolden = false;      // synthetic bold
  std::optional<float> skew;  // a synthetic oblique angle, in degrees
  std::vector<Glyph> glyphs;
  geometry::Color color{};
};

struct Glyphs {
  GlyphRun run;
};

// A filled axis-aligned rectangle.
struct Rect {
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;
  geometry::Color color{};
  friend bool operator==(const Rect&, const Rect&) = default;
};

using Item = std::variant<Glyphs, Rect>;

// Items in painting order: later ones over earlier ones.
struct Scene {
  std::vector<Item> items;
};

}  // namespace tessavant::engine::scene
