// Documents and pictures for the rendering tests: text documents from flow sources, workbooks
// cell by cell, PNG files read back, and a picture's workbook cells with their labels.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/document.h"
#include "engine/sheet.h"
#include "host/render/picture.h"
#include "host/render/raster.h"

namespace tessavant::host::render::render_fixture {

// A text document holding `source` (a flow source: "<document>\n<p>...</p>\n</document>").
engine::Document text_document(std::string_view source);

// A workbook document with no sheet; add them with add_sheet.
engine::Document empty_workbook();
quom::api::QuomMap add_sheet(const engine::Document& book, std::string_view name);
void put(const quom::api::QuomMap& sheet, std::string_view address,
         const engine::sheet::Cell& cell);
engine::sheet::Cell typed(std::string source);
// Commits what was written, so that readers see it.
void commit(const engine::Document& document);

// The pixels of a PNG file, or an image of no pixels when it does not read.
Image decode_png(const std::string& bytes);

// A rectangle item.
Rectangle rect(float left, float top, float right, float bottom, std::optional<Color> fill,
               std::optional<Stroke> stroke = std::nullopt, bool oval = false);
// A run of one glyph of Inter Regular showing `c`, its origin at (x, y) points.
Glyphs inter_glyph(char32_t c, float x, float y, float size, Color color);

// One cell box of a workbook picture and the glyph runs of its label.
struct DrawnCell {
  Rectangle box;
  std::vector<Glyphs> label;
};
// The picture's cell boxes in order, each with the glyph runs after it; the sheet name's label
// comes before the first box and is left out.
std::vector<DrawnCell> drawn_cells(const Picture& picture);
// Whether the runs draw the same glyphs at the same places as `label` of `text` would in the box
// inset by 4.
bool shows(const DrawnCell& cell, std::string_view text, const engine::sheet::Style& style = {});

}  // namespace tessavant::host::render::render_fixture
