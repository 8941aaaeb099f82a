// The workbook style import: XLSX cell styles and widths, ODS cell and column styles.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <string>

#include "engine/sheet.h"
#include "formats/read.h"
#include "formats/testing/zip_fixture.h"
#include "formats/workbook.h"
#include "formats/workbook_styles.h"
#include "formats/xlsx_sheet_walk.h"

namespace tessavant::formats {
namespace {
namespace workbook_styles_test_local {

namespace sheet = engine::sheet;
using engine::Document;
using engine::Kind;
using zip_fixture::archive;
using zip_fixture::Entry;

constexpr std::string_view kWorkbook =
    "<workbook xmlns:r=\"urn:r\"><sheets><sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/>"
    "</sheets></workbook>";
constexpr std::string_view kRels =
    "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/>"
    "</Relationships>";

// Fonts: 0 plain, 1 bold with a colour, 2 "b" off and a theme colour, 3 italic.
// Fills: 0 none, 1 gray125, 2 solid yellow. Cell styles: 0 General, 1 date (14),
// 2 custom 164 "0.00%", 3 bold/colour/fill, 4 not bold, 5 italic without a number format.
constexpr std::string_view kStyles =
    "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"0.00%\"/></numFmts>"
    "<fonts><font/><font><b/><color rgb=\"FF1F4E79\"/></font>"
    "<font><b val=\"0\"/><color theme=\"1\"/></font><font><i/></font></fonts>"
    "<fills><fill><patternFill patternType=\"none\"/></fill>"
    "<fill><patternFill patternType=\"gray125\"><fgColor rgb=\"FF000000\"/></patternFill></fill>"
    "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFFFFF00\"/></patternFill></fill>"
    "</fills><cellXfs><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\"/>"
    "<xf numFmtId=\"14\" fontId=\"0\" fillId=\"1\"/><xf numFmtId=\"164\"/>"
    "<xf numFmtId=\"1\" fontId=\"1\" fillId=\"2\"/><xf numFmtId=\"2\" fontId=\"2\"/>"
    "<xf fontId=\"+3\" fillId=\"9\"/></cellXfs></styleSheet>";

// A style and a cell spelled out in full.
sheet::Style style(bool bold, bool italic, std::optional<std::string> color,
                   std::optional<std::string> fill, std::string number_format) {
  return sheet::Style{bold, italic, std::move(color), std::move(fill), std::move(number_format)};
}
sheet::Style format(std::string number_format) {
  return style(false, false, std::nullopt, std::nullopt, std::move(number_format));
}
sheet::Cell cell(std::string source, sheet::Style s = {}) {
  return sheet::Cell{std::move(source), false, false, std::move(s)};
}

Document with_values(const std::vector<std::pair<std::string, std::string>>& cells) {
  Document document = Document::new_(Kind::Sheet);
  const sheet::Sheet first = sheet::read(document.doc()).front();
  for (const auto& [address, source] : cells) {
    const sheet::Address at = *sheet::Address::parse(address);
    EXPECT_TRUE(sheet::set(first.map, at.row, at.column, cell(source)).ok());
  }
  return document;
}

sheet::Sheet first_sheet(const Document& document) {
  return sheet::read(document.doc()).front();
}

Package xlsx(std::string_view sheet_xml, std::optional<std::string_view> styles = kStyles) {
  std::vector<Entry> entries = {
      {.name = "xl/workbook.xml", .data = std::string(kWorkbook)},
      {.name = "xl/_rels/workbook.xml.rels", .data = std::string(kRels)},
      {.name = "xl/worksheets/sheet1.xml", .data = std::string(sheet_xml)},
  };
  if (styles) entries.push_back({.name = "xl/styles.xml", .data = std::string(*styles)});
  return std::move(Package::open(archive(entries))).value();
}

sheet::Cell cell_at(const sheet::Sheet& s, std::string_view address) {
  auto it = s.cells.find(*sheet::Address::parse(address));
  return it == s.cells.end() ? cell("(none)") : it->second;
}

TEST(WorkbookStyles, XlsxCellStyles) {
  const Document document = with_values(
      {{"A1", "1"}, {"A2", "45292"}, {"A3", "0.5"}, {"A4", "h"}, {"A5", "x"}, {"A6", "y"}});
  const Package package = xlsx(
      "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" s=\"0\"><v>1</v></c>"
      "<c r=\"A2\" s=\"1\"><v>45292</v></c><c r=\"A3\" s=\"2\"/><c r=\"A4\" s=\"3\"/>"
      "<c r=\"A5\" s=\"4\"/><c r=\"A6\" s=\"5\"/><c r=\"D9\" s=\"3\"/><c r=\"E9\" s=\"99\"/>"
      "<c r=\"ZZZ1\" s=\"3\"/></row></sheetData></worksheet>");
  ASSERT_TRUE(read::xlsx_styles(document, package).ok());
  const sheet::Sheet s = first_sheet(document);
  const sheet::Style bold_filled = style(true, false, "#1F4E79", "#FFFF00", "0");
  struct Case {
    std::string_view address;
    sheet::Cell cell;
  };
  const Case kCases[] = {
      {"A1", cell("1", format("General"))},
      {"A2", cell("45292", format("unsupported"))},
      {"A3", cell("0.5", format("0.00%"))},
      {"A4", cell("h", bold_filled)},
      {"A5", cell("x", format("0.00"))},
      {"A6", cell("y", style(false, true, std::nullopt, std::nullopt, ""))},
      {"D9", cell("", bold_filled)},
      {"E9", cell("(none)")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(cell_at(s, c.address), c.cell);
  }
  EXPECT_EQ(s.cells.size(), 7u);
}

TEST(WorkbookStyles, XlsxColumnWidths) {
  const Document document = with_values({{"A1", "1"}});
  const Package package = xlsx(
      "<worksheet><cols><col min=\"2\" max=\"4\" width=\"10\"/><col min=\"6\" max=\"6\"/>"
      "<col min=\"1\" max=\"1\" width=\"x\"/><col min=\"7\" max=\"20000\" width=\"20\"/>"
      "<col min=\"0\" max=\"1\" width=\"+4\"/></cols><sheetData/></worksheet>");
  ASSERT_TRUE(read::xlsx_styles(document, package).ok());
  const std::map<uint32_t, float> widths = first_sheet(document).widths;
  EXPECT_EQ(widths.at(0), 32.0f);  // 28 pixels, widened to the engine's least width
  for (uint32_t c : {1u, 2u, 3u}) EXPECT_EQ(widths.at(c), 70.0f);
  EXPECT_FALSE(widths.contains(4));
  EXPECT_FALSE(widths.contains(5));
  EXPECT_EQ(widths.at(16383), 140.0f);
  EXPECT_EQ(widths.size(), 4u + (16384u - 6u));
}

// One walk of a sheet part gives the styles and widths a walk for them alone gives, and the
// warnings a walk for them alone gives: features and hidden marks inside cells, which the styles
// do not enter, namespace declarations, which the styles pass and the warnings do not. The same
// walk with a cell reader's hooks gives the same, and hands the reader the rows of each
// "sheetData" of a worksheet and their cells alone, each cell's first address and type.
TEST(WorkbookStyles, XlsxPartReadOnceForStylesAndWarnings) {
  static constexpr std::string_view kFeatures[] = {"mergeCells", "hyperlinks", "drawing"};
  struct Case {
    std::string_view name;
    std::string_view part;
    std::vector<std::string> warnings;
    std::string_view hooked;  // "row" for each row, the address (or "-") and type of each cell
  };
  const Case cases[] = {
      {"plain cells and widths",
       "<worksheet><cols><col min=\"1\" max=\"2\" width=\"9\"/></cols><sheetData><row>"
       "<c r=\"A1\" s=\"3\"><v>1</v></c><c r=\"B1\" t=\"s\" s=\"1\"><v>0</v></c>"
       "</row></sheetData></worksheet>",
       {},
       "row A1 B1s"},
      {"a feature and a hidden mark inside a cell",
       "<worksheet><sheetData><row><c r=\"A1\" s=\"1\"><v>1</v><x:hyperlinks hidden=\"1\"/>"
       "<col min=\"1\" max=\"1\" width=\"50\"/><c r=\"B1\" s=\"2\"/></c></row>"
       "</sheetData></worksheet>",
       {"hyperlinks workbook features", "hidden sheets, rows or columns"},
       "row A1"},
      {"marks on the cell itself, prefixed and repeated",
       "<worksheet><sheetData><row><c x:r=\"C3\" r=\"D4\" s=\"2\" s=\"1\" x:state=\"hidden\"/>"
       "</row></sheetData><mergeCells/></worksheet>",
       {"mergeCells workbook features", "hidden sheets, rows or columns"},
       "row C3"},
      {"namespace declarations named like what is looked for",
       "<worksheet><sheetData><row><c xmlns:r=\"A9\" xmlns=\"u\" r=\"B2\" xmlns:s=\"7\" s=\"4\""
       " xmlns:state=\"gone\" xmlns:t=\"s\" t=\"b\"/></row></sheetData><drawing/></worksheet>",
       {"drawing workbook features", "hidden sheets, rows or columns"},
       "row B2b"},
      {"cells without address or style",
       "<worksheet><sheetData><row hidden=\"0\"><c s=\"1\"/><c r=\"A1\"/><c r=\"ZZZZ1\" s=\"1\"/>"
       "<c r=\"A2\" s=\"-1\" state=\"visible\"/></row></sheetData></worksheet>",
       {},
       "row - A1 ZZZZ1 A2"},
      {"cells outside the rows of the sheet's data",
       "<worksheet><row><c r=\"A1\" s=\"1\"/></row><sheetData><c r=\"B1\" s=\"1\"/><row><x>"
       "<c r=\"C1\" s=\"1\"/></x><c r=\"D1\" s=\"1\"/></row></sheetData><x><sheetData><row>"
       "<c r=\"E1\"/></row></sheetData></x><sheetData><row/><row><c r=\"F1\"/></row></sheetData>"
       "</worksheet>",
       {},
       "row D1 row row F1"},
      {"no worksheet",
       "<chartsheet><sheetData><row><c r=\"A1\" s=\"1\"/></row></sheetData></chartsheet>",
       {},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = read::parse_owned(std::string(c.part));
    ASSERT_TRUE(parsed.ok());
    read::PartFeatures features(kFeatures);
    const read::XlsxPartStyles once = read::xlsx_part_styles(*parsed, &features);
    std::vector<std::string> told;
    features.add_to(told);
    const read::XlsxPartStyles alone = read::xlsx_part_styles(*parsed);
    std::vector<std::string> warnings;
    read::workbook_warnings(*parsed, kFeatures, warnings);
    read::PartFeatures hooked_features(kFeatures);
    std::string hooked;
    const read::XlsxPartStyles walked = read::xlsx_part_walk(
        *parsed, &hooked_features, /*hooked=*/true,
        [&](std::optional<std::string_view>) {
          hooked += hooked.empty() ? "row" : " row";
          return true;
        },
        [&](const read::XlsxCellParts& cell) {
          hooked += ' ';
          hooked += cell.r.value_or("-");
          hooked += cell.t.value_or("");
          return true;
        });
    std::vector<std::string> hooked_told;
    hooked_features.add_to(hooked_told);
    EXPECT_EQ(hooked, c.hooked);
    EXPECT_EQ(hooked_told, warnings);
    EXPECT_EQ(told, warnings);
    EXPECT_EQ(told, c.warnings);
    for (const read::XlsxPartStyles* styles : {&once, &walked}) {
      EXPECT_EQ(styles->cells, alone.cells);
      ASSERT_EQ(styles->widths.size(), alone.widths.size());
      for (size_t i = 0; i < styles->widths.size(); ++i) {
        EXPECT_TRUE(styles->widths[i] == alone.widths[i] ||
                    (std::isnan(styles->widths[i]) && std::isnan(alone.widths[i])));
      }
    }
  }
}

// A width in characters already holds the cell's padding: the pixels are the format's own, so
// that the widths our XLSX writer and LibreOffice write come back as the pixels they stand for.
TEST(WorkbookStyles, XlsxWidthsAreThePixelsTheyStandFor) {
  struct Case {
    std::string_view width;
    float pixels;
  };
  constexpr Case kCases[] = {
      {"4.5703125", 32},       // our writer's 32 pixels
      {"4.57", 32},            // LibreOffice's
      {"9.140625", 64},        // the writer's default, without customWidth
      {"14.28515625", 100},    // 100
      {"14.29", 100},          // LibreOffice's
      {"17.140625", 120},      // 120
      {"12.14", 85},           // LibreOffice's 85
      {"142.7109375", 999},    // 999
      {"142.85546875", 1000},  // 1000
      {"142.86", 1000},        // LibreOffice's
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.width);
    const Document document = with_values({{"A1", "1"}});
    const Package package =
        xlsx(fmt::format("<worksheet><cols><col min=\"1\" max=\"1\" width=\"{}\"/></cols>"
                         "<sheetData/></worksheet>",
                         c.width));
    ASSERT_TRUE(read::xlsx_styles(document, package).ok());
    EXPECT_EQ(first_sheet(document).widths, (std::map<uint32_t, float>{{0, c.pixels}}));
  }
}

TEST(WorkbookStyles, XlsxWithoutStylesKeepsValues) {
  const Document document = with_values({{"A1", "=A2*2"}});
  const Package package = xlsx(
      "<worksheet><cols><col min=\"1\" max=\"1\" width=\"10\"/></cols><sheetData>"
      "<row><c r=\"A1\" s=\"1\"/></row></sheetData></worksheet>",
      std::nullopt);
  ASSERT_TRUE(read::xlsx_styles(document, package).ok());
  const sheet::Sheet s = first_sheet(document);
  EXPECT_EQ(cell_at(s, "A1"), cell("=A2*2"));
  EXPECT_TRUE(s.widths.empty());
}

TEST(WorkbookStyles, XlsxPartFailures) {
  const Document document = with_values({});
  struct Case {
    std::string_view name;
    std::vector<Entry> entries;
    std::string_view error;
  };
  const Case kCases[] = {
      {"no workbook",
       {{.name = "xl/styles.xml", .data = std::string(kStyles)}},
       "missing Office part xl/workbook.xml"},
      {"malformed rels",
       {{.name = "xl/styles.xml", .data = std::string(kStyles)},
        {.name = "xl/workbook.xml", .data = std::string(kWorkbook)},
        {.name = "xl/_rels/workbook.xml.rels", .data = "<a>"}},
       "invalid Office XML: "},
      {"missing sheet part",
       {{.name = "xl/styles.xml", .data = std::string(kStyles)},
        {.name = "xl/workbook.xml", .data = std::string(kWorkbook)},
        {.name = "xl/_rels/workbook.xml.rels", .data = std::string(kRels)}},
       "missing Office part xl/worksheets/sheet1.xml"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Package package = std::move(Package::open(archive(c.entries))).value();
    auto styled = read::xlsx_styles(document, package);
    ASSERT_FALSE(styled.ok());
    EXPECT_TRUE(styled.error().chain().starts_with(c.error)) << styled.error().chain();
  }
  // A malformed styles part skips everything, the workbook's parts unread.
  const Package package =
      std::move(Package::open(archive({{.name = "xl/styles.xml", .data = "<styleSheet>"}})))
          .value();
  EXPECT_TRUE(read::xlsx_styles(document, package).ok());
}

constexpr std::string_view kOdsStyles =
    "<office:document-styles xmlns:office=\"o\" xmlns:style=\"s\" xmlns:fo=\"f\" "
    "xmlns:number=\"n\"><office:styles>"
    "<style:style style:name=\"Heading\"><style:text-properties fo:font-weight=\"bold\"/>"
    "</style:style>"
    "<style:style style:name=\"ce9\"><style:text-properties fo:color=\"#FF0000\"/>"
    "</style:style></office:styles></office:document-styles>";

std::string ods_content(std::string_view table) {
  return "<office:document-content xmlns:office=\"o\" xmlns:style=\"s\" xmlns:fo=\"f\" "
         "xmlns:table=\"t\" xmlns:number=\"n\" xmlns:text=\"x\"><office:automatic-styles>"
         "<number:percentage-style style:name=\"N1\"><number:number number:decimal-places=\"2\"/>"
         "<number:text>%</number:text></number:percentage-style>"
         "<number:date-style style:name=\"N2\"><number:year/></number:date-style>"
         "<number:currency-style style:name=\"N3\"><number:currency-symbol>$"
         "</number:currency-symbol><number:number number:decimal-places=\"2\"/>"
         "</number:currency-style>"
         "<style:style style:name=\"co1\" style:family=\"table-column\">"
         "<style:table-column-properties style:column-width=\"2.258cm\"/></style:style>"
         "<style:style style:name=\"ce1\" style:parent-style-name=\"Heading\">"
         "<style:table-cell-properties fo:background-color=\"#ffff00\"/></style:style>"
         "<style:style style:name=\"ce2\" style:data-style-name=\"N1\"/>"
         "<style:style style:name=\"ce3\" style:data-style-name=\"N2\">"
         "<style:table-cell-properties fo:background-color=\"transparent\"/>"
         "<style:text-properties fo:font-style=\"italic\"/></style:style>"
         "<style:style style:name=\"ce4\" style:data-style-name=\"N3\"/>"
         "<style:style style:name=\"ce5\" style:data-style-name=\"N9\"/>"
         "</office:automatic-styles><office:body><office:spreadsheet>" +
         std::string(table) + "</office:spreadsheet></office:body></office:document-content>";
}

Package ods(std::string content) {
  return std::move(
             Package::open(archive({{.name = "content.xml", .data = std::move(content)},
                                    {.name = "styles.xml", .data = std::string(kOdsStyles)}})))
      .value();
}

TEST(WorkbookStyles, OdsCellAndColumnStyles) {
  const Document document = with_values({{"A1", "h"},
                                         {"B2", "0.5"},
                                         {"C2", "2024-01-01"},
                                         {"D2", "3"},
                                         {"E2", "4"},
                                         {"A3", "r"},
                                         {"F3", "s"},
                                         {"A1000", "far"},
                                         {"F2", "red"}});
  const Package package = ods(ods_content(
      "<table:table table:name=\"Sheet1\">"
      "<table:table-column table:style-name=\"co1\" table:number-columns-repeated=\"3\"/>"
      "<table:table-column table:style-name=\"ce1\"/><table:table-column/>"
      "<table:table-row><table:table-cell table:style-name=\"ce1\"/>"
      "<table:table-cell table:style-name=\"ce1\"/></table:table-row>"
      "<table:table-row><table:table-cell/><table:table-cell table:style-name=\"ce2\"/>"
      "<table:table-cell table:style-name=\"ce3\"/><table:table-cell table:style-name=\"ce4\"/>"
      "<table:table-cell table:style-name=\"ce5\"/><table:table-cell table:style-name=\"ce9\"/>"
      "</table:table-row>"
      "<table:table-row table:number-rows-repeated=\"2\"><table:table-cell "
      "table:style-name=\"ce1\" table:number-columns-repeated=\"1000\"/></table:table-row>"
      "</table:table>"));
  ASSERT_TRUE(read::ods_styles(document, package).ok());
  const sheet::Sheet s = first_sheet(document);
  const sheet::Style heading = style(true, false, std::nullopt, "#ffff00", "");
  struct Case {
    std::string_view address;
    sheet::Cell cell;
  };
  const Case kCases[] = {
      {"A1", cell("h", heading)},
      {"B1", cell("(none)")},
      {"B2", cell("0.5", format("0.00%"))},
      {"C2", cell("2024-01-01", style(false, true, std::nullopt, std::nullopt, "unsupported"))},
      {"D2", cell("3", format("$0.00"))},
      {"E2", cell("4", format("unsupported"))},
      {"F2", cell("red", style(false, false, "#ff0000", std::nullopt, ""))},
      {"A3", cell("r", heading)},
      {"F3", cell("s", heading)},
      {"A1000", cell("far")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(cell_at(s, c.address), c.cell);
  }
  EXPECT_EQ(s.cells.size(), 9u);
  ASSERT_EQ(s.widths.size(), 3u);
  for (uint32_t c : {0u, 1u, 2u}) EXPECT_NEAR(s.widths.at(c), 2.258 * 28.346457, 1e-3);
}

TEST(WorkbookStyles, OdsWithoutContentFails) {
  const Document document = with_values({});
  const Package missing =
      std::move(Package::open(archive({{.name = "styles.xml", .data = ""}}))).value();
  auto styled = read::ods_styles(document, missing);
  ASSERT_FALSE(styled.ok());
  EXPECT_TRUE(styled.error().chain().starts_with("missing Office part content.xml"));
  const Package malformed =
      std::move(Package::open(archive({{.name = "content.xml", .data = "<a"}}))).value();
  styled = read::ods_styles(document, malformed);
  ASSERT_FALSE(styled.ok());
  EXPECT_TRUE(styled.error().chain().starts_with("invalid Office XML: "));
}

// One styled cell element per cell of a large sheet: each visits only the cells it covers (a
// visit of the whole sheet per element would take minutes here).
TEST(WorkbookStyles, OdsManyStyledCells) {
  Document document = Document::new_(Kind::Sheet);
  const sheet::Sheet first = first_sheet(document);
  constexpr uint32_t kRows = 3'000;
  constexpr uint32_t kColumns = 10;
  std::string rows;
  for (uint32_t r = 0; r < kRows; ++r) {
    for (uint32_t c = 0; c < kColumns; ++c) {
      ASSERT_TRUE(sheet::set(first.map, r, c, cell("1")).ok());
    }
    rows += "<table:table-row>";
    for (uint32_t c = 0; c < kColumns; ++c) rows += "<table:table-cell table:style-name=\"ce1\"/>";
    rows += "</table:table-row>";
  }
  const Package package =
      ods(ods_content("<table:table table:name=\"Sheet1\">" + rows + "</table:table>"));
  ASSERT_TRUE(read::ods_styles(document, package).ok());
  const sheet::Sheet s = first_sheet(document);
  ASSERT_EQ(s.cells.size(), kRows * kColumns);
  for (const auto& [at, cell] : s.cells) ASSERT_TRUE(cell.style.bold) << sheet::to_string(at);
}

}  // namespace workbook_styles_test_local
}  // namespace
}  // namespace tessavant::formats
