// A page picture: what to paint on one page, in painting order, in PDF points (1/72 inch) with
// the origin at the page's top-left corner and y growing downwards. Both the PNG of the view
// request and the PDF export draw from it.
//
//   render::Picture picture = QUOM_TRY(render::scene(document, 1, values));
//   for (const render::Item& item : picture.items) ...
//
// The engine paints filled rectangles only (underlines, strikethroughs); a page adds the stroked
// cell boxes of workbooks, so its rectangles carry an optional stroke, an optional fill and an
// oval flag. Glyph runs are the engine's: their font bytes are the embedded fonts, which live as
// long as the process.
#pragma once

#include <cstddef>
#include <optional>
#include <variant>
#include <vector>

#include "engine/geometry.h"
#include "engine/layout/scene.h"

namespace tessavant::host::render {

using engine::geometry::Color;

struct Stroke {
  Color color;
  float width = 0;  // points
  friend bool operator==(const Stroke&, const Stroke&) = default;
};

// A rectangle, or with `oval` the ellipse inscribed in it.
struct Rectangle {
  std::optional<Stroke> stroke;
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;
  bool oval = false;
  std::optional<Color> fill;
  friend bool operator==(const Rectangle&, const Rectangle&) = default;
};

using Glyphs = engine::scene::Glyphs;
using Item = std::variant<Glyphs, Rectangle>;

struct Picture {
  std::vector<Item> items;
  float width = 0;  // the page's size in points
  float height = 0;
  size_t pages = 0;  // how many pages the document has in this rendering
};

// Appends the engine's items moved right by `dx` and down by `dy`: glyph runs as they are, its
// rectangles filled and without a stroke.
void append_moved(std::vector<Item>& items, engine::scene::Scene&& scene, float dx, float dy);

}  // namespace tessavant::host::render
