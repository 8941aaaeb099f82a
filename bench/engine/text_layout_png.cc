// Draws laid-out sample paragraphs into a PNG, to look at the layout: faces, weights, fallback
// files, list marks, right-to-left text and the four alignments. The glyph outlines come from
// HarfBuzz at each run's variations and are filled by a small supersampling rasteriser.
//
//   text_layout_png OUT.png
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/layout/fonts.h"
#include "engine/layout/layout_context.h"
#include "engine/layout/text_layout.h"
#include "glyph_raster.h"

namespace tessavant::engine {
namespace {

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
  using namespace tessavant::engine::glyph_raster;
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
  hb_draw_funcs_t* funcs = outline_funcs();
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
  return write_png(argv[1], image) ? 0 : 1;
}
