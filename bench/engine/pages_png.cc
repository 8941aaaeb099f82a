// Lays a text-document source out on US Letter pages, paints pages into scenes and draws them
// into PNGs, to look at the pagination and the painting: margins, headings kept with what
// follows, list markers, indents, underlines and strikethroughs. Glyph outlines come from the
// scene's font bytes at its runs' coordinates.
//
//   pages_png DOC.vdoc OUT_PREFIX [FIRST_PAGE [PAGE_COUNT]]   # writes OUT_PREFIX-<page>.png
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "engine/layout/scene.h"
#include "engine/layout/tests/flow_source.h"
#include "engine/layout/text_frame.h"
#include "glyph_raster.h"

namespace tessavant::engine {
namespace {

using namespace glyph_raster;

// A HarfBuzz font over a run's file bytes (never copied), at the run's coordinates.
hb_font_t* font_of(const scene::GlyphRun& run) {
  static std::map<const unsigned char*, hb_face_t*> faces;
  hb_face_t*& face = faces[run.font_data.data()];
  if (!face) {
    hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(run.font_data.data()),
                                     static_cast<unsigned>(run.font_data.size()),
                                     HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    face = hb_face_create(blob, run.font_index);
    hb_blob_destroy(blob);
  }
  hb_font_t* font = hb_font_create(face);
  std::vector<int> coords(run.coords.begin(), run.coords.end());
  hb_font_set_var_coords_normalized(font, coords.data(), static_cast<unsigned>(coords.size()));
  return font;
}

// The items of a scene, moved up by `page_top` points.
void draw_scene(Image& image, const scene::Scene& s, float page_top) {
  for (const scene::Item& item : s.items) {
    if (const auto* glyphs = std::get_if<scene::Glyphs>(&item)) {
      const scene::GlyphRun& run = glyphs->run;
      hb_font_t* font = font_of(run);
      const float unit = run.size / static_cast<float>(hb_face_get_upem(hb_font_get_face(font)));
      for (const scene::Glyph& g : run.glyphs) {
        Outline o;
        o.x0 = g.x * kScale;
        o.y0 = (g.y - page_top) * kScale;
        o.scale = unit * kScale;
        hb_font_get_glyph_shape(font, g.id, outline_funcs(), &o);
        image.fill(o);
      }
      hb_font_destroy(font);
    } else {
      const auto& r = std::get<scene::Rect>(item);
      image.rule(r.left * kScale, r.right * kScale, (r.top - page_top) * kScale,
                 (r.bottom - r.top) * kScale);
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
    scene::Scene painted;
    pages.frame.paint_lines(painted, p, true);
    draw_scene(image, painted, page_top);
    const std::string out = std::string(argv[2]) + "-" + std::to_string(p) + ".png";
    if (!write_png(out.c_str(), image)) return 1;
  }
  return 0;
}
