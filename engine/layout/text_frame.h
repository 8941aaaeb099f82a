// Laid-out lines put in place: on pages (page::paginate), keeping headings with the paragraph
// that follows, or one below another in a box (TextFrame::stack), for labels.
//
//   layout::FlowLayout flow = cache.flow(fonts, paragraphs, styles,
//   page::Page::letter().text_width()); page::Pages pages = page::paginate(std::move(flow),
//   page::Page::letter()); for (const layout::PlacedLine& line : pages.frame.lines()) ...   //
//   line.page, line.x, line.y
//
// Points, y downward. Pages lie below each other in one coordinate space, 18 points apart: page p
// starts at y = (page height + 18) × p.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/layout/flow_layout.h"

namespace tessavant::engine::scene {
struct Scene;
}

namespace tessavant::engine::layout {

// One line put in place.
struct PlacedLine {
  uint32_t paragraph = 0;  // index into the frame's paragraphs
  uint32_t line = 0;       // index into that paragraph's lines
  uint32_t page = 0;
  float x = 0;
  float y = 0;       // the top of the line where it was placed
  float height = 0;  // the line's height
  float top = 0;     // the top of the line inside its paragraph's layout

  friend bool operator==(const PlacedLine&, const PlacedLine&) = default;
};

// A flow and its lines in placing order.
class TextFrame {
 public:
  // Takes both over and notes each paragraph's first placed line.
  static TextFrame new_(FlowLayout flow, std::vector<PlacedLine> lines);
  // Every line of every paragraph one below another from (x, y), on page 0: each paragraph's
  // space before except the first's, and its space after except the last's, between them.
  static TextFrame stack(FlowLayout flow, float x, float y);

  // Appends the items of the placed lines in placing order (only those on `page` when given),
  // with each paragraph's list marker before its first line when `markers` is set: the marker
  // ends 0.35 line heights before the line's x, on the first line's baseline.
  void paint_lines(scene::Scene& scene, std::optional<uint32_t> page, bool markers) const;

  const FlowLayout& flow() const { return flow_; }
  std::span<const PlacedLine> lines() const { return lines_; }
  // For each paragraph, the smallest index into lines() of its placed lines; 0 when none.
  std::span<const uint32_t> first_lines() const { return first_lines_; }

 private:
  FlowLayout flow_;
  std::vector<PlacedLine> lines_;
  std::vector<uint32_t> first_lines_;
};

}  // namespace tessavant::engine::layout

namespace tessavant::engine::page {

// The geometry of a page, in points.
struct Page {
  float width = 0;
  float height = 0;
  float margin = 0;

  // US Letter with a margin of 72 on every side.
  static constexpr Page letter() { return {612, 792, 72}; }
  // The width of the text: the page's less both margins (468 on US Letter).
  constexpr float text_width() const { return width - 2 * margin; }
};

// The space between two pages in the shared coordinate space.
inline constexpr float kPageGap = 18;

struct Pages {
  layout::TextFrame frame;
  uint32_t count = 1;  // at least 1
  float width = 0;
  float height = 0;
  float margin = 0;
};

// Places the flow's lines on pages: each line at x = margin + its paragraph's indent; a line
// that does not fit below the used height starts a new page (a line taller than the page's
// content height stands alone and overflows); space before is dropped at a page's top and never
// given to the first paragraph; a heading (any style but body text) that would not fit with the
// first line of the next paragraph starts a new page. An empty flow gives one page.
Pages paginate(layout::FlowLayout flow, const Page& page);

}  // namespace tessavant::engine::page
