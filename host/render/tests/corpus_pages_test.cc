// Every page of the engine corpus's text documents and workbooks drawn into PNG files in
// render-pages/ of the test's folder, to be looked at, and checked for ink where each page has
// it: text inside the margins, the sheet's name in its band, light grey grid lines, and each
// workbook cell's label as its value shows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/tests/sheet_fixtures.h"
#include "formats/import.h"
#include "host/render/png.h"
#include "host/render/print_pages.h"
#include "host/render/scene.h"
#include "host/render/tests/render_fixture.h"

namespace tessavant::host::render {
namespace {
namespace corpus_pages_test_local {

using namespace render_fixture;
namespace fixtures = engine::sheet::sheet_fixtures;

constexpr Color kWhite{255, 255, 255, 255};

std::string corpus_file(const std::string& name) {
  std::ifstream in(std::string(TESSAVANT_ENGINE_CORPUS) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Draws page `page`, writes it to render-pages/<name>-<page>.png and returns its pixels.
Image draw_page(const engine::Document& document, size_t page,
                const engine::sheet::ComputedValues& values, const std::string& name,
                Picture* picture_out = nullptr) {
  auto picture = scene(document, page, values);
  EXPECT_TRUE(picture.ok()) << picture.error().chain();
  if (!picture.ok()) return {};
  auto bytes = png(*picture);
  EXPECT_TRUE(bytes.ok()) << bytes.error().chain();
  if (!bytes.ok()) return {};
  std::filesystem::create_directories("render-pages");
  std::ofstream("render-pages/" + name + "-" + std::to_string(page) + ".png", std::ios::binary)
      << *bytes;
  if (picture_out) *picture_out = std::move(picture).value();
  return decode_png(*bytes);
}

// The bounding box of the non-white pixels: left, top, right, bottom (exclusive); all zero for
// a white page.
std::array<uint32_t, 4> inked_box(const Image& image) {
  std::array<uint32_t, 4> box{image.width, image.height, 0, 0};
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      if (image.at(x, y) == kWhite) continue;
      box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x + 1),
             std::max(box[3], y + 1)};
    }
  }
  return box[2] == 0 ? std::array<uint32_t, 4>{} : box;
}

void check_text_document(const std::string& name, const engine::Document& document) {
  const engine::sheet::ComputedValues none;
  const auto first = scene(document, 1, none);
  ASSERT_TRUE(first.ok());
  for (size_t page = 1; page <= first->pages; ++page) {
    SCOPED_TRACE(name + " page " + std::to_string(page));
    const Image image = draw_page(document, page, none, name);
    ASSERT_EQ(image.width, 918u);
    ASSERT_EQ(image.height, 1188u);
    const auto [left, top, right, bottom] = inked_box(image);
    ASSERT_GT(right, 0u) << "a blank page";
    // Lines start at the top margin and end above the bottom one; list markers may stand in the
    // left margin, never past its middle.
    EXPECT_GE(top, 107u);
    EXPECT_LE(bottom, 1188u - 107);
    EXPECT_GE(left, 54u);
    EXPECT_LE(right, 918u - 107);
  }
}

TEST(CorpusPages, TextDocuments) {
  for (const char* name : {"readme", "fuzzing", "pride-chapter-1"}) {
    std::string source = corpus_file(std::string(name) + ".vdoc");
    ASSERT_FALSE(source.empty()) << name;
    if (source.ends_with('\n')) source.pop_back();
    check_text_document(name, text_document(source));
  }
  // Every block style, list level, mark and link, and a line of right-to-left text.
  const std::string every_style = R"(<document>
<p style="title">Every style of a page</p>
<p style="h1">Heading one</p>
<p style="h2">Heading two</p>
<p style="h3">Heading three</p>
<p>Body text with <span bold="true">bold</span>, <span italic="true">italic</span>, <span underline="true">underlined</span>, <span strike="true">struck</span>, <span size="16">larger</span>, <span color="#c0392b">red</span>, <span family="serif">serif</span> and <span family="mono">mono</span> words, and <span link="https://example.org/">a link</span>.</p>
<p list="bullet">First level bullet</p>
<p list="bullet" indent="1">Second level bullet</p>
<p list="bullet" indent="2">Third level bullet</p>
<p list="number">First numbered</p>
<p list="number" indent="1">Lettered below it</p>
<p list="number" indent="2">Roman below that</p>
<p align="center">Centred text</p>
<p align="end">Text at the end</p>
<p align="justify">Justified text runs across the whole width of the page so that its first line is widened to meet both margins and its last line is not.</p>
<p>עברית: שורה מימין לשמאל, ومعها العربية أيضاً.</p>
</document>)";
  check_text_document("every-style", text_document(every_style));
}

// Checks print pages of a workbook (all of them when `only` is empty): the name's band, the
// grid's grey and, for the fixture cells given, each label as the cell shows.
void check_workbook(const std::string& name, const engine::Document& book,
                    const engine::sheet::ComputedValues& values,
                    const std::map<std::string, std::map<std::string, std::string>>& expected,
                    std::vector<size_t> only = {}) {
  const auto first = scene(book, 1, values);
  ASSERT_TRUE(first.ok()) << first.error().chain();
  const std::vector<engine::sheet::Sheet> sheets = engine::sheet::read(book.doc());
  const std::vector<PrintPage> pages = print_pages(sheets).value();
  ASSERT_EQ(pages.size(), first->pages);
  if (only.empty()) {
    for (size_t page = 1; page <= first->pages; ++page) only.push_back(page);
  }
  size_t checked = 0;
  for (const size_t page : only) {
    SCOPED_TRACE(name + " page " + std::to_string(page));
    Picture picture;
    const Image image = draw_page(book, page, values, name, &picture);
    ASSERT_EQ(image.width, 1188u);
    ASSERT_EQ(image.height, 918u);
    size_t name_ink = 0, grey = 0;
    for (uint32_t y = 0; y < image.height; ++y) {
      for (uint32_t x = 0; x < image.width; ++x) {
        const Color c = image.at(x, y);
        if (c == kWhite) continue;
        if (y >= 36 && y < 72) ++name_ink;
        // The left edge of the first column, away from the labels: grid only.
        if (x == 54 && y > 90) {
          EXPECT_TRUE(c.r == c.g && c.g == c.b && c.r >= 215) << y;
          ++grey;
        }
      }
    }
    EXPECT_GT(name_ink, 50u);
    EXPECT_GT(grey, 0u);
    // Labels: cells in column order, rows within.
    const PrintPage& at = pages[page - 1];
    const auto shown = expected.find(sheets[at.sheet].name);
    if (shown == expected.end()) continue;
    const std::vector<DrawnCell> cells = drawn_cells(picture);
    size_t i = 0;
    const uint32_t rows = std::min<uint32_t>(used_rows(sheets[at.sheet]) - at.first_row, 25);
    ASSERT_EQ(cells.size(), size_t{at.end_column - at.first_column} * rows);
    for (uint32_t column = at.first_column; column < at.end_column; ++column) {
      for (uint32_t row = at.first_row; row < at.first_row + rows; ++row, ++i) {
        const engine::sheet::Address address{row, column};
        const auto text = shown->second.find(engine::sheet::to_string(address));
        if (text == shown->second.end()) continue;
        engine::sheet::Style style;
        const auto cell = sheets[at.sheet].cells.find(address);
        if (cell != sheets[at.sheet].cells.end()) style = cell->second.style;
        EXPECT_TRUE(shows(cells[i], text->second, style)) << engine::sheet::to_string(address);
        ++checked;
      }
    }
  }
  if (!expected.empty()) {
    EXPECT_GT(checked, 0u);
  }
}

TEST(CorpusPages, Workbooks) {
  engine::Document book = empty_workbook();
  engine::sheet::ComputedValues values;
  std::map<std::string, std::map<std::string, std::string>> shows;
  for (const auto& [sheet_name, cells] :
       {std::pair{"Budget", fixtures::budget()}, std::pair{"Sales", fixtures::sales()}}) {
    const quom::api::QuomMap sheet = add_sheet(book, sheet_name);
    fixtures::write_fixture(sheet, cells);
    commit(book);
    const std::string id = engine::sheet::read(book.doc()).back().id;
    for (const fixtures::FixtureCell& c : cells) {
      if (c.value) values[id][c.address] = {*c.value, std::nullopt};
      shows[sheet_name][c.address] = c.shows;
    }
  }
  check_workbook("budget-sales", book, values, shows);

  // The public data table as the CSV import makes it: 10,001 rows of 10 columns, 401 bands of
  // two column groups. Every call reads its 100,010 cells again, so only the pages of the first,
  // a middle and the last band are drawn.
  auto imported = formats::csv(corpus_file("randhie-10000.csv"));
  ASSERT_TRUE(imported.ok()) << imported.error().chain();
  const auto last = scene(imported->document, 802, {});
  ASSERT_TRUE(last.ok()) << last.error().chain();
  EXPECT_EQ(last->pages, 802u);
  EXPECT_EQ(drawn_cells(*last).size(), 4u);  // row 10,001 of columns G to J
  check_workbook("randhie", imported->document, {}, {}, {1, 2, 401, 402, 801, 802});
}

}  // namespace corpus_pages_test_local
}  // namespace
}  // namespace tessavant::host::render
