// Page pictures of whatever an editor can store in a text document or workbook: the first byte
// picks the kind (its low bit) and the page (1 to 4, from the next two bits), the rest is a
// source written into a fresh document of that kind, whose page is laid out, drawn into pixels
// and encoded as PNG, and written as a PDF page. Any content (sizes up to 65,535 points, colours,
// widths, far cells, tabs, marks no font holds) gives the page's size in pixels, opaque
// everywhere, and a whole PDF file, or one of the rendering's refusals.
#include <string>
#include <vector>

#include "engine/document.h"
#include "engine/sheet.h"
#include "engine/sheet_source.h"
#include "engine/write_root.h"
#include "engine/xml.h"
#include "formats/import.h"
#include "fuzz/flow_written.h"
#include "fuzz/round_trip.h"
#include "fuzz/sheet_written.h"
#include "host/documents/page_pdf.h"
#include "host/render/png.h"
#include "host/render/raster.h"
#include "host/render/scene.h"

namespace quom::fuzz {
namespace {
namespace render_page_fuzz_local {

namespace engine = tessavant::engine;
namespace render = tessavant::host::render;

bool is_refusal(const std::string& message) {
  return message.starts_with("the document has ") || message.starts_with("workbook has ") ||
         message == "workbook print area exceeds 1000 pages";
}

void run(BytesView input) {
  const auto [selector, body] = pick(input, 8);
  const bool workbook = selector % 2 == 1;
  const size_t page = 1 + selector / 2;
  auto root = engine::xml::parse(as_chars(body));
  if (!root.ok()) return;
  const engine::Document document =
      engine::Document::new_(workbook ? engine::Kind::Sheet : engine::Kind::Doc);
  if (!engine::xml::write_root(document, *root).ok()) return;
  tessavant::formats::commit(document);
  auto picture = render::scene(document, page, {});
  if (!picture.ok()) {
    require(is_refusal(picture.error().chain()), "render: a page is drawn or refused");
    return;
  }
  require(picture->pages >= page, "render: the page is one of the pages");
  auto image = render::rasterise(*picture);
  require(image.ok(), "render: a page has pixels");
  require(image->width == (workbook ? 1188u : 918u) && image->height == (workbook ? 918u : 1188u),
          "render: the page's size in pixels");
  for (size_t i = 3; i < image->rgba.size(); i += 4) {
    require(image->rgba[i] == 255, "render: every pixel stays opaque");
  }
  require(render::encode_png(*image).ok(), "render: the page encodes");
  tessavant::host::documents::PagePdf pdf(1);
  pdf.add(*picture);
  const std::string file = std::move(pdf).finish();
  require(file.starts_with("%PDF-1.7\n") && file.ends_with("%%EOF\n"), "render: a whole PDF");
}

std::vector<Bytes> seeds() {
  std::vector<Bytes> out;
  const auto add = [&](uint8_t selector, const std::string& source) {
    out.push_back(with_selector(
        selector, BytesView(reinterpret_cast<const uint8_t*>(source.data()), source.size())));
  };
  for (const std::string& s : engine::xml::flow_written::sample_sources()) add(0, s);
  for (const std::string& s : engine::sheet::sheet_written::sample_sources()) add(1, s);
  add(0,
      "<document>\n<p style=\"h1\">Big</p>\n<p><span size=\"900\">W</span> and <span "
      "bold=\"true\" italic=\"true\" family=\"serif\">more</span></p>\n<p list=\"bullet\" "
      "indent=\"8\">deep</p>\n</document>");
  // A wide column, a filled and coloured cell far down (page 3 of the workbook) and a formula.
  const engine::Document book = engine::Document::new_(engine::Kind::Sheet);
  const auto sheet = engine::sheet::read(book.doc()).at(0).map;
  engine::sheet::Cell cell;
  cell.source = "=A1*2";
  cell.style = {true, false, "#ff0000", "#00ff0080", "0.00%"};
  if (engine::sheet::resize(sheet, 0, 1000).ok() && engine::sheet::set(sheet, 59, 2, cell).ok()) {
    add(5, engine::sheet::source(book.doc(), std::nullopt));
  }
  // Tabs, and right-to-left text with combining marks that no embedded font holds.
  add(0,
      "<document>\n<p>a\tb\t\tc <span underline=\"true\">d\te</span></p>\n<p align=\"justify\">"
      "\u05e9\u05b8\u05c1\u05dc\u05d5\u05b9\u05dd \u0623\u064a\u0636\u0627\u064b.\t"
      "x</p>\n</document>");
  return out;
}

}  // namespace render_page_fuzz_local
}  // namespace

TESSAVANT_FUZZ_TARGET(render_page, render_page_fuzz_local::run, render_page_fuzz_local::seeds);

}  // namespace quom::fuzz
