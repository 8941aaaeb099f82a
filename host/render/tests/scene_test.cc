#include "host/render/scene.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/layout/block_styles.h"
#include "host/render/print_pages.h"
#include "host/render/raster.h"
#include "host/render/tests/render_fixture.h"

namespace tessavant::host::render {
namespace {
namespace scene_test_local {

using namespace render_fixture;
using engine::sheet::Cell;

const engine::sheet::ComputedValues kNoValues;

std::string error_of(const quom::Result<Picture, HostError>& result) {
  return result.ok() ? "ok" : result.error().chain();
}

// Every glyph's y and every rectangle's top and bottom.
std::vector<float> ys_of(const Picture& picture) {
  std::vector<float> ys;
  for (const Item& item : picture.items) {
    if (const auto* glyphs = std::get_if<Glyphs>(&item)) {
      for (const auto& g : glyphs->run.glyphs) ys.push_back(g.y);
    } else {
      ys.push_back(std::get<Rectangle>(item).top);
      ys.push_back(std::get<Rectangle>(item).bottom);
    }
  }
  return ys;
}

TEST(TextPages, TheTextStyleTableIsThePagesTable) {
  const engine::layout::BlockStyles styles = engine::layout::BlockStyles::pages();
  const engine::geometry::Color ink{29, 29, 31, 255};
  const engine::layout::BlockStyle expected[] = {{11, 400, ink, 1.5f, 0, 6, 0},
                                                 {30, 500, ink, 1.2f, 0, 12, 1},
                                                 {18, 600, ink, 1.3f, 18, 6, 0},
                                                 {14, 600, ink, 1.35f, 14, 4, 0},
                                                 {12, 600, ink, 1.4f, 12, 4, 0}};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(styles.blocks[i], expected[i]) << i;
  EXPECT_EQ(styles.link_color, (engine::geometry::Color{26, 95, 214, 255}));
}

TEST(TextPages, AnEmptyDocumentHasOnePageWithNothingOnIt) {
  const engine::Document empty = engine::Document::new_(engine::Kind::Doc);
  const auto page = scene(empty, 1, kNoValues);
  ASSERT_TRUE(page.ok()) << page.error().chain();
  EXPECT_TRUE(page->items.empty());
  EXPECT_EQ(page->width, 612);
  EXPECT_EQ(page->height, 792);
  EXPECT_EQ(page->pages, 1u);
  EXPECT_EQ(error_of(scene(empty, 2, kNoValues)), "the document has 1 pages");
  EXPECT_EQ(error_of(scene(empty, 0, kNoValues)), "the document has 1 pages");
}

TEST(TextPages, EveryPageIsMovedToTheTopAndHoldsItsOwnLines) {
  std::string source = "<document>\n";
  for (int i = 0; i < 120; ++i) {
    source += "<p>Paragraph " + std::to_string(i) +
              " runs on for a while so that a hundred and twenty of them fill a few pages.</p>\n";
  }
  source += "</document>";
  const engine::Document document = text_document(source);
  const auto first = scene(document, 1, kNoValues);
  ASSERT_TRUE(first.ok()) << first.error().chain();
  ASSERT_GE(first->pages, 3u);
  size_t glyph_runs = 0;
  for (size_t page = 1; page <= first->pages; ++page) {
    SCOPED_TRACE(page);
    const auto picture = scene(document, page, kNoValues);
    ASSERT_TRUE(picture.ok()) << picture.error().chain();
    EXPECT_EQ(picture->pages, first->pages);
    ASSERT_FALSE(picture->items.empty());
    // Lines start at the top margin and stay inside the page's text area.
    const std::vector<float> ys = ys_of(*picture);
    EXPECT_GE(*std::min_element(ys.begin(), ys.end()), 72);
    EXPECT_LE(*std::max_element(ys.begin(), ys.end()), 792 - 72 + 1);
    glyph_runs += picture->items.size();
  }
  EXPECT_EQ(error_of(scene(document, first->pages + 1, kNoValues)),
            "the document has " + std::to_string(first->pages) + " pages");
  EXPECT_GE(glyph_runs, 120u);
}

// The bounding box of the picture's ink, in pixels of the drawing at 1.5 per point: left, top,
// right, bottom (exclusive), with the columns that hold ink.
struct Ink {
  uint32_t left = UINT32_MAX, top = UINT32_MAX, right = 0, bottom = 0;
  std::vector<bool> columns;
};
Ink ink_of(const Picture& picture) {
  const auto image = rasterise(picture);
  EXPECT_TRUE(image.ok());
  Ink ink;
  ink.columns.assign(image->width, false);
  const Color white{255, 255, 255, 255};
  for (uint32_t y = 0; y < image->height; ++y) {
    for (uint32_t x = 0; x < image->width; ++x) {
      if (image->at(x, y) == white) continue;
      ink = {std::min(ink.left, x), std::min(ink.top, y), std::max(ink.right, x + 1),
             std::max(ink.bottom, y + 1), std::move(ink.columns)};
      ink.columns[x] = true;
    }
  }
  return ink;
}

TEST(TextPages, ATabMovesTheNextWordToTheNextStopAndDrawsNothing) {
  const auto page = scene(text_document("<document>\n<p>a\tb</p>\n</document>"), 1, kNoValues);
  ASSERT_TRUE(page.ok()) << page.error().chain();
  const Ink ink = ink_of(*page);
  // "a" from the left margin (72 points, pixel 108), "b" from the first stop 36 points on: no
  // ink between them.
  EXPECT_GE(ink.left, 108u);
  const auto first_after = [&ink](uint32_t from) {
    while (from < ink.columns.size() && !ink.columns[from]) ++from;
    return from;
  };
  const uint32_t a_end = [&] {
    uint32_t x = ink.left;
    while (ink.columns[x]) ++x;
    return x;
  }();
  EXPECT_LT(a_end, 108u + 10);
  const uint32_t b = first_after(a_end);
  EXPECT_GE(b, 162u);
  EXPECT_LT(b, 162u + 3);
}

TEST(TextPages, ARightToLeftLineStaysOnItsLine) {
  // Arabic and Hebrew, which no embedded font holds, with combining marks: each character is a
  // missing glyph's box, all of them on the first line's baseline.
  for (const char* text : {"\u05e2\u05d1\u05e8\u05d9\u05ea: \u05e9\u05d5\u05e8\u05d4, "
                           "\u0648\u0645\u0639\u0647\u0627 \u0623\u064a\u0636\u0627\u064b.",
                           "\u05e9\u05b8\u05c1\u05dc\u05d5\u05b9\u05dd"}) {
    SCOPED_TRACE(text);
    const auto page = scene(
        text_document(std::string("<document>\n<p>") + text + "</p>\n</document>"), 1, kNoValues);
    ASSERT_TRUE(page.ok()) << page.error().chain();
    const Ink ink = ink_of(*page);
    // The first line is 16.5 points high from the top margin; the boxes stand on its baseline.
    EXPECT_GE(ink.top, 108u);
    EXPECT_LE(ink.bottom, static_cast<uint32_t>((72 + 16.5) * 1.5));
  }
}

TEST(Decks, AreRefused) {
  EXPECT_EQ(error_of(scene(engine::Document::new_(engine::Kind::Slides), 1, kNoValues)),
            "slides are HTML, which the app draws");
}

// A workbook of one sheet with the given widths and cells ("A1" to its source).
engine::Document book_of(std::vector<std::pair<uint32_t, float>> widths,
                         std::vector<std::pair<std::string, Cell>> cells) {
  engine::Document book = empty_workbook();
  const quom::api::QuomMap sheet = add_sheet(book, "Sums");
  for (const auto& [column, width] : widths)
    EXPECT_TRUE(engine::sheet::resize(sheet, column, width).ok());
  for (const auto& [address, cell] : cells) put(sheet, address, cell);
  commit(book);
  return book;
}

// The pages of a one-sheet workbook as (first row, first column, end column).
struct PrintCase {
  std::string_view name;
  std::vector<std::pair<uint32_t, float>> widths;
  std::vector<std::string> addresses;  // each holding a cell
  std::vector<PrintPage> pages;
};

TEST(PrintPages, CutTheUsedAreaAcrossThenDown) {
  const PrintCase cases[] = {
      {"an empty sheet", {}, {}, {{0, 0, 0, 1}}},
      {"26 rows of 3 columns", {}, {"C26"}, {{0, 0, 0, 3}, {0, 25, 0, 3}}},
      {"30 rows of 7 columns",
       {},
       {"G30"},
       {{0, 0, 0, 6}, {0, 0, 6, 7}, {0, 25, 0, 6}, {0, 25, 6, 7}}},
      {"a column of 900 stands alone",
       {{1, 900}},
       {"C1"},
       {{0, 0, 0, 1}, {0, 0, 1, 2}, {0, 0, 2, 3}}},
      {"widths that fill 720 exactly", {{0, 360}, {1, 360}}, {"C2"}, {{0, 0, 0, 2}, {0, 0, 2, 3}}},
      {"exactly 25 rows", {}, {"A25"}, {{0, 0, 0, 1}}},
  };
  for (const PrintCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, Cell>> cells;
    for (const std::string& a : c.addresses) cells.emplace_back(a, typed("x"));
    const engine::Document book = book_of(c.widths, cells);
    const auto pages = print_pages(engine::sheet::read(book.doc()));
    ASSERT_TRUE(pages.ok()) << pages.error().chain();
    EXPECT_EQ(*pages, c.pages);
  }
}

TEST(PrintPages, AreNumberedAcrossSheetsAndLimitedTo1000) {
  engine::Document book = empty_workbook();
  put(add_sheet(book, "One"), "A26", typed("x"));
  put(add_sheet(book, "Two"), "H1", typed("y"));
  commit(book);
  const auto pages = print_pages(engine::sheet::read(book.doc()));
  ASSERT_TRUE(pages.ok());
  EXPECT_EQ(*pages,
            (std::vector<PrintPage>{{0, 0, 0, 1}, {0, 25, 0, 1}, {1, 0, 0, 6}, {1, 0, 6, 8}}));
  EXPECT_EQ(error_of(scene(book, 5, kNoValues)), "workbook has 4 print pages");
  EXPECT_EQ(error_of(scene(book, 0, kNoValues)), "workbook has 4 print pages");

  // 25,001 rows need 1,001 bands; 25,000 fit.
  const engine::Document at_limit = book_of({}, {{"A25000", typed("x")}});
  EXPECT_EQ(print_pages(engine::sheet::read(at_limit.doc()))->size(), 1000u);
  EXPECT_EQ(error_of(scene(at_limit, 1000, kNoValues)), "ok");
  const engine::Document past = book_of({}, {{"A25001", typed("x")}});
  EXPECT_EQ(error_of(scene(past, 1, kNoValues)), "workbook print area exceeds 1000 pages");
  // The last cell of the grid stops at the limit too, without cutting the whole grid.
  const engine::Document far = book_of({}, {{"XFD1048576", typed("x")}});
  EXPECT_EQ(error_of(scene(far, 1, kNoValues)), "workbook print area exceeds 1000 pages");

  EXPECT_EQ(error_of(scene(empty_workbook(), 1, kNoValues)), "workbook has 0 print pages");
}

TEST(SheetPages, AnEmptySheetShowsItsNameAndOneEmptyBox) {
  const engine::Document book = engine::Document::new_(engine::Kind::Sheet);
  const auto page = scene(book, 1, kNoValues);
  ASSERT_TRUE(page.ok()) << page.error().chain();
  EXPECT_EQ(page->width, 792);
  EXPECT_EQ(page->height, 612);
  EXPECT_EQ(page->pages, 1u);
  // The name's label first, in bold, in the band from 24 to 48.
  engine::fonts::Fonts fonts = engine::fonts::Fonts::default_();
  std::vector<Item> name;
  engine::sheet::Style bold;
  bold.bold = true;
  label(name, fonts, "Sheet1", {36, 24, 756, 48}, bold);
  ASSERT_FALSE(name.empty());
  ASSERT_GE(page->items.size(), name.size());
  for (size_t i = 0; i < name.size(); ++i) {
    EXPECT_EQ(std::get<Glyphs>(page->items[i]).run.glyphs, std::get<Glyphs>(name[i]).run.glyphs);
  }
  const std::vector<DrawnCell> cells = drawn_cells(*page);
  ASSERT_EQ(cells.size(), 1u);
  Rectangle box;
  box.stroke = Stroke{{215, 215, 215, 255}, 0.5f};
  box.left = 36;
  box.top = 60;
  box.right = 148;
  box.bottom = 80;
  EXPECT_EQ(cells[0].box, box);
  EXPECT_TRUE(cells[0].label.empty());
}

TEST(SheetPages, BoxesGoColumnByColumnWithTheirLabels) {
  // 7 columns and 30 rows: page 3 is rows 26-30 of A-F, page 4 rows 26-30 of G.
  std::vector<std::pair<std::string, Cell>> cells;
  for (const char* a : {"A1", "F26", "A30", "G27", "G30"}) cells.emplace_back(a, typed(a));
  const engine::Document book = book_of({}, cells);
  const auto third = scene(book, 3, kNoValues);
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(third->pages, 4u);
  const std::vector<DrawnCell> drawn = drawn_cells(*third);
  ASSERT_EQ(drawn.size(), 6u * 5);
  // Column A first, rows 26 to 30 from y 60; then column B from x 148.
  EXPECT_EQ(drawn[0].box.left, 36);
  EXPECT_EQ(drawn[0].box.top, 60);
  EXPECT_EQ(drawn[4].box.top, 140);
  EXPECT_TRUE(shows(drawn[4], "A30"));
  EXPECT_EQ(drawn[5].box.left, 148);
  EXPECT_EQ(drawn[5].box.top, 60);
  EXPECT_TRUE(shows(drawn[25], "F26"));
  EXPECT_EQ(drawn[29].box.right, 36 + 6 * 112);
  const auto fourth = scene(book, 4, kNoValues);
  ASSERT_TRUE(fourth.ok());
  const std::vector<DrawnCell> g = drawn_cells(*fourth);
  ASSERT_EQ(g.size(), 5u);
  EXPECT_EQ(g[0].box.left, 36);
  EXPECT_TRUE(g[0].label.empty());
  EXPECT_TRUE(shows(g[1], "G27"));
  EXPECT_TRUE(shows(g[4], "G30"));
}

TEST(SheetPages, AWideColumnIsDrawn720Wide) {
  const engine::Document book = book_of({{0, 900}}, {{"B1", typed("b")}});
  const auto page = scene(book, 1, kNoValues);
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->pages, 2u);
  const std::vector<DrawnCell> cells = drawn_cells(*page);
  ASSERT_EQ(cells.size(), 1u);
  EXPECT_EQ(cells[0].box.left, 36);
  EXPECT_EQ(cells[0].box.right, 756);
}

TEST(SheetPages, CellsShowFillsStylesAndValues) {
  Cell red = typed("red");
  red.style.fill = "#ff000080";
  Cell no_hash = typed("plain");
  no_hash.style.fill = "ff0000";
  Cell formula = typed("=A1*2");
  Cell shared = typed("=B1/4");
  shared.style.number_format = "0.00%";
  shared.style.italic = true;
  shared.style.color = "#1a5fd6";
  const engine::Document book = book_of(
      {}, {{"A1", red}, {"A2", no_hash}, {"A3", formula}, {"B1", typed("2")}, {"B2", shared}});
  const std::string id = engine::sheet::read(book.doc())[0].id;
  engine::sheet::ComputedValues values;
  values[id]["B2"] = {0.125, std::nullopt};
  values[id]["B1"] = {2, std::nullopt};
  values["another sheet"]["A3"] = {99, std::nullopt};
  const auto page = scene(book, 1, values);
  ASSERT_TRUE(page.ok());
  const std::vector<DrawnCell> cells = drawn_cells(*page);
  ASSERT_EQ(cells.size(), 6u);
  EXPECT_EQ(cells[0].box.fill, (engine::geometry::Color{255, 0, 0, 128}));
  EXPECT_TRUE(shows(cells[0], "red"));
  EXPECT_EQ(cells[1].box.fill, std::nullopt);
  EXPECT_TRUE(shows(cells[1], "plain"));
  // No value of its own sheet: the source.
  EXPECT_TRUE(shows(cells[2], "=A1*2"));
  EXPECT_TRUE(shows(cells[3], "2"));
  EXPECT_TRUE(shows(cells[4], "12.50%", shared.style));
  EXPECT_FALSE(shows(cells[4], "12.50%"));
  EXPECT_EQ(cells[4].label.at(0).run.color, (engine::geometry::Color{0x1a, 0x5f, 0xd6, 255}));
  EXPECT_TRUE(cells[5].label.empty());
}

TEST(Labels, AreMovedToTheBoxAndNotClipped) {
  engine::fonts::Fonts fonts = engine::fonts::Fonts::default_();
  std::vector<Item> at_origin;
  std::vector<Item> moved;
  label(at_origin, fonts, "Extraordinarily", {0, 0, 50, 0}, {});
  label(moved, fonts, "Extraordinarily", {100, 200, 150, 190}, {});
  ASSERT_FALSE(at_origin.empty());
  ASSERT_EQ(moved.size(), at_origin.size());
  float widest = 0;
  for (size_t i = 0; i < moved.size(); ++i) {
    const auto& a = std::get<Glyphs>(at_origin[i]).run;
    const auto& b = std::get<Glyphs>(moved[i]).run;
    EXPECT_EQ(a.size, 10);
    EXPECT_EQ(a.color, (engine::geometry::Color{0, 0, 0, 255}));
    ASSERT_EQ(a.glyphs.size(), b.glyphs.size());
    for (size_t k = 0; k < a.glyphs.size(); ++k) {
      EXPECT_FLOAT_EQ(b.glyphs[k].x, a.glyphs[k].x + 100);
      EXPECT_FLOAT_EQ(b.glyphs[k].y, a.glyphs[k].y + 200);
      widest = std::max(widest, b.glyphs[k].x);
    }
  }
  // One line: a word wider than the box runs past its right edge.
  EXPECT_GT(widest, 150);
}

}  // namespace scene_test_local
}  // namespace
}  // namespace tessavant::host::render
