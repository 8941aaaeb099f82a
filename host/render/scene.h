// One page of an open text document or workbook as a page picture.
//
//   render::Picture page = QUOM_TRY(render::scene(document, 2, values));
//   page.pages;   // how many pages the document has
//
// Text documents are laid out at 468 points with the pages' text style table and paginated on
// US Letter portrait pages (612 × 792, margins 72); workbooks are cut into US Letter landscape
// print pages (792 × 612, print_pages.h) of cell boxes and labels. Decks are drawn by the app.
// Every call lays the whole document out again (or reads every sheet again): nothing is kept
// between calls. Reads the document and changes nothing.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/layout/fonts.h"
#include "engine/office.h"
#include "host/error.h"
#include "host/render/picture.h"

namespace tessavant::host::render {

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
