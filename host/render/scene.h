// Pages of an open text document or workbook as page pictures.
//
//   render::Picture page = QUOM_TRY(render::scene(document, 2, values));
//   page.pages;   // how many pages the document has
//
//   render::Rendering all = QUOM_TRY(render::Rendering::make(document, values));
//   for (size_t k = 1; k <= all.pages(); ++k) render::Picture p = QUOM_TRY(all.page(k));
//
// Text documents are laid out at 468 points with the pages' text style table and paginated on
// US Letter portrait pages (612 × 792, margins 72); workbooks are cut into US Letter landscape
// print pages (792 × 612, print_pages.h) of cell boxes and labels. Decks are drawn by the app.
// A rendering lays the whole document out (or reads every sheet) once, so drawing every page of
// one costs one layout; `scene` makes a rendering for its one page. Both read the document and
// change nothing.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/layout/fonts.h"
#include "engine/office.h"
#include "host/error.h"
#include "host/render/picture.h"

namespace tessavant::host::render {

// A document laid out, or a workbook cut into print pages, once, for drawing its pages.
class Rendering {
 public:
  // Lays `document` out, or reads its sheets and cuts them into print pages. Fails with
  // "workbook has 0 print pages", "workbook print area exceeds 1000 pages" or "slides are HTML,
  // which the app draws". The values (by sheet id, then A1 address) are borrowed: they must
  // outlive the rendering; the document need not.
  static quom::Result<Rendering, HostError> make(const office::Document& document,
                                                 const office::sheet::ComputedValues& values);
  Rendering(Rendering&&) noexcept;
  Rendering& operator=(Rendering&&) noexcept;
  ~Rendering();

  // How many pages the document has in this rendering (at least 1).
  size_t pages() const;
  // Page `page` (1 is the first). Fails with "the document has {} pages" or "workbook has {}
  // print pages" for 0 or a page past the end.
  quom::Result<Picture, HostError> page(size_t page);

 private:
  struct State;
  explicit Rendering(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Page `page` (1 is the first) of `document`, with the calculated formula values of a workbook
// (by sheet id, then A1 address). Fails with "the document has {} pages", "workbook has {} print
// pages", "workbook print area exceeds 1000 pages" or "slides are HTML, which the app draws".
quom::Result<Picture, HostError> scene(const office::Document& document, size_t page,
                                       const office::sheet::ComputedValues& values);

// A box in points.
struct Box {
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;
};

// Appends `text` laid out as one cell label in `style` (black unless the style's colour parses,
// 10 points, as wide as the box) with its top-left corner at the box's. The bottom is not used:
// the label is neither clipped nor centred.
void label(std::vector<Item>& items, engine::fonts::Fonts& fonts, std::string_view text,
           const Box& box, const office::sheet::Style& style);

}  // namespace tessavant::host::render
