#include "engine/layout/scene.h"

#include <gtest/gtest.h>
#include <hb-ot.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/layout/cell_scene.h"
#include "engine/layout/frame_paint.h"
#include "engine/layout/tests/flow_source.h"
#include "engine/layout/tests/scene_dump.h"
#include "engine/layout/text_frame.h"
#include "engine/tests/corpus.h"

namespace tessavant::engine {
namespace {
namespace scene_test_local {

flow::Paragraph painted_paragraph(std::string text, flow::Block block = {},
                                  flow::Marks marks = {}) {
  flow::Paragraph p;
  p.text = std::move(text);
  p.block = block;
  if (!p.text.empty()) p.spans.push_back({marks, {0, p.text.size()}});
  return p;
}

struct Painter {
  fonts::Fonts fonts = fonts::Fonts::default_();
  layout::LayoutCache cache;
  page::Pages paginate(std::vector<flow::Paragraph> ps, float width = 468) {
    return page::paginate(cache.flow(fonts, std::move(ps), layout::BlockStyles::pages(), width),
                          page::Page::letter());
  }
};

const scene::GlyphRun& run_at(const scene::Scene& s, size_t i) {
  return std::get<scene::Glyphs>(s.items.at(i)).run;
}

// The embedded file whose bytes a run shares.
const fonts::FontFile* file_of(const fonts::Fonts& fonts, const scene::GlyphRun& run) {
  for (const fonts::Face& face : fonts.faces()) {
    for (const fonts::FontFile& file : face.files) {
      if (file.bytes.data() == run.font_data.data()) return &file;
    }
  }
  return nullptr;
}

std::vector<int16_t> harfbuzz_coords(const fonts::FontFile& file, float wght, float opsz) {
  hb_variation_t v[] = {{HB_TAG('w', 'g', 'h', 't'), wght}, {HB_TAG('o', 'p', 's', 'z'), opsz}};
  std::vector<int> coords(hb_ot_var_get_axis_count(file.face));
  hb_ot_var_normalize_variations(file.face, v, 2, coords.data(),
                                 static_cast<unsigned>(coords.size()));
  return {coords.begin(), coords.end()};
}

size_t glyph_count(const scene::Scene& s) {
  size_t n = 0;
  for (const scene::Item& item : s.items) {
    if (const auto* g = std::get_if<scene::Glyphs>(&item)) n += g->run.glyphs.size();
  }
  return n;
}

}  // namespace scene_test_local
using namespace scene_test_local;

TEST(PaintLines, MarkersComeBeforeTheFirstLineAndEndBeforeIt) {
  Painter p;
  const page::Pages pages = p.paginate(
      {painted_paragraph("one two three four five six seven eight nine ten",
                         {flow::Style::kBody, flow::List::kNumber, 0, flow::Align::kStart})},
      60);
  ASSERT_GE(pages.frame.lines().size(), 2u);
  const layout::PlacedLine& first = pages.frame.lines()[0];
  const layout::ParagraphLayout& pl = *pages.frame.flow().layouts[0];

  scene::Scene with;
  pages.frame.paint_lines(with, std::nullopt, true);
  scene::Scene without;
  pages.frame.paint_lines(without, std::nullopt, false);
  // One marker run ("1.") before the runs of the lines, none on later lines.
  ASSERT_EQ(with.items.size(), without.items.size() + 1);
  const scene::GlyphRun& marker = run_at(with, 0);
  ASSERT_EQ(marker.glyphs.size(), 2u);
  const text::Glyph& last = pl.marker->lines()[0].runs[0].glyphs.back();
  const float marker_end = marker.glyphs.back().x - last.x_offset + last.advance;
  EXPECT_NEAR(marker_end, first.x - 0.35f * first.height, 0.01);
  // On the first line's baseline.
  EXPECT_FLOAT_EQ(marker.glyphs[0].y, run_at(with, 1).glyphs[0].y);
  EXPECT_EQ(scene_dump::dump(without),
            scene_dump::dump({std::vector<scene::Item>(with.items.begin() + 1, with.items.end())}));
}

TEST(PaintLines, APageGivesOnlyItsLines) {
  Painter p;
  std::string words = "w";
  for (int i = 1; i < 45; ++i) words += " w";
  const page::Pages pages = p.paginate({painted_paragraph(words)}, 1);
  ASSERT_EQ(pages.count, 2u);
  scene::Scene page1;
  pages.frame.paint_lines(page1, 1, true);
  ASSERT_EQ(page1.items.size(), 45u - 39u);
  for (size_t i = 0; i < page1.items.size(); ++i) {
    EXPECT_GE(run_at(page1, i).glyphs[0].y, 810 + 72);
  }
  EXPECT_FLOAT_EQ(run_at(page1, 0).glyphs[0].y,
                  810 + 72 + pages.frame.flow().layouts[0]->text.lines()[0].baseline);
}

TEST(PaintRun, DecorationsFollowTheGlyphsAndAreAtLeastHalfAPoint) {
  Painter p;
  flow::Marks marks;
  marks.underline = true;
  marks.strike = true;
  const geometry::Color red{200, 0, 0, 255};
  marks.color = red;
  for (uint16_t size : {11, 1}) {
    SCOPED_TRACE(size);
    marks.size = size;
    const page::Pages pages = p.paginate({painted_paragraph("Struck", {}, marks)});
    scene::Scene s;
    pages.frame.paint_lines(s, std::nullopt, true);
    ASSERT_EQ(s.items.size(), 3u);
    const scene::GlyphRun& run = run_at(s, 0);
    const auto& under = std::get<scene::Rect>(s.items[1]);
    const auto& strike = std::get<scene::Rect>(s.items[2]);
    const float baseline = run.glyphs[0].y;
    EXPECT_GT(under.top, baseline);   // below the baseline
    EXPECT_LT(strike.top, baseline);  // above it
    EXPECT_GE(under.bottom - under.top, 0.5f - 1e-6f);
    if (size == 1) {
      EXPECT_NEAR(under.bottom - under.top, 0.5f, 1e-6f);
    }
    EXPECT_EQ(under.color, red);
    EXPECT_EQ(strike.color, red);
    EXPECT_FLOAT_EQ(under.left, 72);
    EXPECT_GT(under.right, under.left);
  }
}

TEST(PaintRun, RunsCarryHarfBuzzCoordinates) {
  Painter p;
  flow::Marks bold;
  bold.bold = true;
  const page::Pages pages =
      p.paginate({painted_paragraph("Bold", {}, bold), painted_paragraph("Plain")});
  scene::Scene s;
  pages.frame.paint_lines(s, std::nullopt, true);
  ASSERT_EQ(s.items.size(), 2u);
  const fonts::FontFile* file = file_of(p.fonts, run_at(s, 0));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->family, "Inter");
  EXPECT_EQ(run_at(s, 0).coords, harfbuzz_coords(*file, 700, 14));
  EXPECT_EQ(run_at(s, 1).coords, harfbuzz_coords(*file, 400, 14));
  EXPECT_NE(run_at(s, 0).coords, run_at(s, 1).coords);
  EXPECT_EQ(run_at(s, 0).size, 11);
  EXPECT_FALSE(run_at(s, 0).embolden);
  EXPECT_FALSE(run_at(s, 0).skew);
}

TEST(PaintLines, TabsMoveTheNextWordToAStopAndPaintNothing) {
  Painter p;
  const page::Pages pages = p.paginate({painted_paragraph("a\tb\tc")});
  scene::Scene s;
  pages.frame.paint_lines(s, std::nullopt, true);
  std::vector<float> xs;
  for (const scene::Item& item : s.items) {
    for (const scene::Glyph& g : std::get<scene::Glyphs>(item).run.glyphs) xs.push_back(g.x);
  }
  EXPECT_EQ(xs, (std::vector<float>{72, 72 + 36, 72 + 72}));
}

TEST(PaintLines, EveryGlyphOfALineSharesItsBaseline) {
  // Combining marks that no embedded font holds, after bases that none holds either, and ones
  // that Inter holds.
  const char* texts[] = {"\u05e9\u05b8\u05c1\u05dc\u05d5\u05b9\u05dd",
                         "\u05e2\u05d1\u05e8\u05d9\u05ea: \u05e9\u05d5\u05e8\u05d4, "
                         "\u0648\u0645\u0639\u0647\u0627 \u0623\u064a\u0636\u0627\u064b.",
                         "abc \u0623\u064a\u0636\u0627\u064b def", "e\u0301\u0323x \u05e9\u05b8"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    Painter p;
    const page::Pages pages = p.paginate({painted_paragraph(text)});
    ASSERT_EQ(pages.frame.lines().size(), 1u);
    scene::Scene s;
    pages.frame.paint_lines(s, std::nullopt, true);
    const float baseline = 72 + pages.frame.flow().layouts[0]->text.lines()[0].baseline;
    for (const scene::Item& item : s.items) {
      for (const scene::Glyph& g : std::get<scene::Glyphs>(item).run.glyphs) {
        EXPECT_FLOAT_EQ(g.y, baseline) << g.id;
      }
    }
  }
}

TEST(CellScene, PaintsTheFirstLineOnly) {
  fonts::Fonts fonts = fonts::Fonts::default_();
  const geometry::Color black{0, 0, 0, 255};
  const std::string sentence = "A long sentence that will not fit in forty points";
  const scene::Scene label = sheet::cell_scene(fonts, sentence, {}, black, 40, 10);
  ASSERT_EQ(label.items.size(), 1u);
  // "A long " fits in 40 points at 10 pt; its glyphs are those of the first line alone.
  EXPECT_EQ(run_at(label, 0).glyphs.size(), 7u);  // "A long "
  EXPECT_EQ(run_at(label, 0).color, black);
  EXPECT_EQ(run_at(label, 0).size, 10);
  EXPECT_FLOAT_EQ(run_at(label, 0).glyphs[0].x, 0);

  EXPECT_EQ(glyph_count(sheet::cell_scene(fonts, "", {}, black, 40, 10)), 0u);

  sheet::Style style;
  style.color = "not a colour";
  EXPECT_EQ(run_at(sheet::cell_scene(fonts, "x", style, black, 40, 10), 0).color, black);
  style.color = "#336699";
  EXPECT_EQ(run_at(sheet::cell_scene(fonts, "x", style, black, 40, 10), 0).color,
            *geometry::Color::parse("#336699"));

  style.bold = true;
  style.italic = true;
  const scene::Scene sum = sheet::cell_scene(fonts, "Sum", style, black, 80, 10);
  const scene::GlyphRun& bold_italic = run_at(sum, 0);
  const fonts::FontFile* file = file_of(fonts, bold_italic);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->family, "Inter");
  EXPECT_EQ(file->style, "Italic");
  EXPECT_EQ(bold_italic.coords, harfbuzz_coords(*file, 700, 14));
}

// Real documents page by page: glyph ids in range, items inside their page's box (a lone
// overflowing line excepted); page 1 of each is a reviewed fixture (TESSAVANT_UPDATE_SCENES=1
// writes them again).
TEST(PaintLines, RealDocumentsPaintInsideTheirPages) {
  Painter p;
  const std::filesystem::path corpus = corpus::dir();
  const std::filesystem::path fixtures =
      std::filesystem::path(corpus::dir()).parent_path().parent_path() / "layout" / "tests" /
      "scenes";
  for (std::string name : {"readme", "fuzzing", "pride-chapter-1"}) {
    SCOPED_TRACE(name);
    const page::Pages pages =
        p.paginate(flow_source::file_paragraphs((corpus / (name + ".vdoc")).string()));
    ASSERT_GE(pages.count, 2u);
    std::map<uint32_t, size_t> per_page;
    for (const layout::PlacedLine& line : pages.frame.lines()) ++per_page[line.page];
    for (uint32_t page = 0; page < pages.count; ++page) {
      scene::Scene s;
      pages.frame.paint_lines(s, page, true);
      const float top = (pages.height + page::kPageGap) * static_cast<float>(page);
      for (const scene::Item& item : s.items) {
        if (const auto* g = std::get_if<scene::Glyphs>(&item)) {
          const fonts::FontFile* file = file_of(p.fonts, g->run);
          ASSERT_NE(file, nullptr);
          for (const scene::Glyph& glyph : g->run.glyphs) {
            EXPECT_LT(glyph.id, hb_face_get_glyph_count(file->face));
            if (per_page[page] == 1) continue;
            EXPECT_GE(glyph.x, 0);
            EXPECT_LE(glyph.x, pages.width);
            EXPECT_GE(glyph.y, top);
            EXPECT_LE(glyph.y, top + pages.height);
          }
        } else if (per_page[page] > 1) {
          const auto& r = std::get<scene::Rect>(item);
          EXPECT_GE(r.left, 0);
          EXPECT_LE(r.right, pages.width);
          EXPECT_GE(r.top, top);
          EXPECT_LE(r.bottom, top + pages.height);
        }
      }
      if (page != 1) continue;
      const std::string dumped = scene_dump::dump(s);
      const std::filesystem::path fixture = fixtures / (name + "-page1.txt");
      if (std::getenv("TESSAVANT_UPDATE_SCENES")) {
        std::ofstream(fixture, std::ios::binary) << dumped;
      }
      std::ifstream in(fixture, std::ios::binary);
      ASSERT_TRUE(in) << fixture;
      const std::string stored{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
      EXPECT_EQ(dumped, stored);
    }
  }
}

TEST(PaintLines, RandomFlowsAndWidthsPaint) {
  fonts::Fonts fonts = fonts::Fonts::default_();
  std::mt19937 random(11);
  const std::string alphabet[] = {
      "a", " ", "\xc3\xa9", "\xe2\x80\xa8", "\xff", "\xd7\x90", "\xf0\x9f\x98\x80", "-", "\t", "W"};
  const float widths[] = {-5, 0, 0.5f, 1, 13, 100, 468, 1e9f};
  for (int round = 0; round < 40; ++round) {
    std::vector<flow::Paragraph> ps(random() % 6);
    for (flow::Paragraph& paragraph : ps) {
      for (size_t n = random() % 40; n > 0; --n) paragraph.text += alphabet[random() % 10];
      for (size_t at = 0; at < paragraph.text.size();) {
        const size_t end = std::min(paragraph.text.size(), at + 1 + random() % 8);
        flow::Marks m;
        m.bold = random() % 2;
        m.italic = random() % 2;
        m.underline = random() % 2;
        m.strike = random() % 2;
        if (random() % 3 == 0) m.link = "x";
        if (random() % 3 == 0) m.family = static_cast<flow::Family>(random() % 3);
        if (random() % 3 == 0) m.size = static_cast<uint16_t>(random() % 300);
        paragraph.spans.push_back({m, {at, end}});
        at = end;
      }
      paragraph.block = {static_cast<flow::Style>(random() % 5),
                         static_cast<flow::List>(random() % 3), static_cast<uint8_t>(random() % 9),
                         static_cast<flow::Align>(random() % 4)};
    }
    const float width = widths[random() % std::size(widths)];
    layout::LayoutCache cache;
    const page::Pages pages = page::paginate(
        cache.flow(fonts, ps, layout::BlockStyles::pages(), width), page::Page::letter());
    scene::Scene s;
    pages.frame.paint_lines(s, std::nullopt, true);
    pages.frame.paint_lines(s, 0, false);
    const layout::TextFrame stacked =
        layout::TextFrame::stack(cache.flow(fonts, ps, layout::BlockStyles::pages(), width), 3, 4);
    stacked.paint_lines(s, std::nullopt, true);
    const std::string text = ps.empty() ? "" : ps[0].text;
    sheet::Style style;
    style.bold = random() % 2;
    style.color = text;
    s.items.clear();
    sheet::cell_scene(fonts, text, style, {}, width, static_cast<float>(random() % 40));
  }
}

}  // namespace
}  // namespace tessavant::engine
