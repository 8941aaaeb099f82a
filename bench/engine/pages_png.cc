// Lays a text-document source out on US Letter pages and draws pages into PNGs, to look at the
// pagination: margins, headings kept with what follows, list markers and indents.
//
//   pages_png DOC.vdoc OUT_PREFIX [FIRST_PAGE [PAGE_COUNT]]   # writes OUT_PREFIX-<page>.png
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/layout/layout_context.h"
#include "engine/layout/tests/flow_source.h"
#include "engine/layout/text_frame.h"
#include "glyph_raster.h"

namespace tessavant::engine {
namespace {

using namespace glyph_raster;

// The glyphs of one line of `layout` with its top-left corner at (x, y) in page points.
void draw_line(fonts::Fonts& fonts, Image& image, const text::Layout& layout,
               const text::Line& line, float x, float y) {
  for (const text::GlyphRun& run : line.runs) {
    const text::Style& style = layout.styles()[run.style];
    hb_font_t* font = fonts.layout_context().font(*run.file, run.wght, run.opsz);
    for (const text::Glyph& g : run.glyphs) {
      Outline o;
      o.x0 = (x + line.x + g.x + g.x_offset) * kScale;
      o.y0 = (y + line.baseline - line.top - g.y_offset) * kScale;
      o.scale = style.size / static_cast<float>(run.file->upem) * kScale;
      hb_font_get_glyph_shape(font, g.id, outline_funcs(), &o);
      image.fill(o);
    }
  }
}

}  // namespace
}  // namespace tessavant::engine

int main(int argc, char** argv) {
  using namespace tessavant::engine;
  using namespace tessavant::engine::glyph_raster;
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DOC.vdoc OUT_PREFIX [FIRST_PAGE [PAGE_COUNT]]\n", argv[0]);
    return 2;
  }
  const uint32_t first = argc > 3 ? static_cast<uint32_t>(std::atoi(argv[3])) : 0;
  const uint32_t count = argc > 4 ? static_cast<uint32_t>(std::atoi(argv[4])) : 2;
  fonts::Fonts fonts = fonts::Fonts::default_();
  layout::LayoutCache cache;
  const page::Page letter = page::Page::letter();
  const page::Pages pages =
      page::paginate(cache.flow(fonts, flow_source::file_paragraphs(argv[1]),
                                layout::BlockStyles::pages(), letter.text_width()),
                     letter);
  std::printf("%u pages\n", pages.count);
  for (uint32_t p = first; p < pages.count && p < first + count; ++p) {
    Image image{
        static_cast<int>(letter.width * kScale), static_cast<int>(letter.height * kScale), {}};
    image.ink.assign(static_cast<size_t>(image.width) * image.height, 0);
    const float page_top = (letter.height + page::kPageGap) * static_cast<float>(p);
    // The content box's corners.
    for (float x : {letter.margin, letter.width - letter.margin}) {
      for (float y : {letter.margin, letter.height - letter.margin}) {
        image.rule((x - 4) * kScale, (x + 4) * kScale, y * kScale, 1);
      }
    }
    const layout::FlowLayout& flow = pages.frame.flow();
    for (size_t i = 0; i < pages.frame.lines().size(); ++i) {
      const layout::PlacedLine& placed = pages.frame.lines()[i];
      if (placed.page != p) continue;
      const layout::ParagraphLayout& pl = *flow.layouts[placed.paragraph];
      const text::Line& line = pl.text.lines()[placed.line];
      draw_line(fonts, image, pl.text, line, placed.x, placed.y - page_top);
      if (pl.marker && pages.frame.first_lines()[placed.paragraph] == i) {
        const text::Line& mark = pl.marker->lines()[0];
        draw_line(fonts, image, *pl.marker, mark, placed.x - 0.35f * line.height - mark.width,
                  placed.y - page_top + line.baseline - line.top - mark.baseline);
      }
    }
    const std::string out = std::string(argv[2]) + "-" + std::to_string(p) + ".png";
    if (!write_png(out.c_str(), image)) return 1;
  }
  return 0;
}
