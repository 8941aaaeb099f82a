// The workbook import of XLSX and ODS packages: values, formulas, sheet names, the cell bound
// and the reasons.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>

#include "engine/sheet.h"
#include "engine/sheet_source.h"
#include "engine/source_edit.h"
#include "engine/xml.h"
#include "formats/import.h"
#include "formats/read.h"
#include "formats/testing/zip_fixture.h"
#include "formats/workbook.h"
#include "formats/workbook_reader.h"
#include "formats/workbook_styles.h"
#include "quom-internal/quom/peer_id.h"

namespace tessavant::formats {
namespace {
namespace workbook_test_local {

namespace sheet = engine::sheet;
using zip_fixture::archive;
using zip_fixture::Entry;

struct XSheet {
  std::string name;
  std::string xml;  // the sheet part
  std::string attributes = "";
};

// An XLSX package of `sheets` (parts xl/worksheets/sheetN.xml), with `extra` entries.
Package xlsx(const std::vector<XSheet>& sheets, std::vector<Entry> extra = {},
             std::string_view book_extra = "") {
  std::string book = "<workbook xmlns:r=\"urn:r\"><sheets>";
  std::string rels = "<Relationships>";
  for (size_t i = 0; i < sheets.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    book += "<sheet name=\"" + sheets[i].name + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"" +
            sheets[i].attributes + "/>";
    rels += "<Relationship Id=\"rId" + n + "\" Target=\"worksheets/sheet" + n + ".xml\"/>";
    extra.push_back({.name = "xl/worksheets/sheet" + n + ".xml", .data = sheets[i].xml});
  }
  book += "</sheets>" + std::string(book_extra) + "</workbook>";
  rels += "</Relationships>";
  extra.push_back({.name = "xl/workbook.xml", .data = book});
  extra.push_back({.name = "xl/_rels/workbook.xml.rels", .data = rels});
  return std::move(Package::open(archive(extra))).value();
}

std::string worksheet(std::string_view rows, std::string_view after = "") {
  return "<worksheet><sheetData>" + std::string(rows) + "</sheetData>" + std::string(after) +
         "</worksheet>";
}

std::string ods_content(std::string_view tables, std::string_view after = "") {
  return "<office:document-content xmlns:office=\"o\" xmlns:table=\"t\" xmlns:text=\"x\">"
         "<office:body><office:spreadsheet>" +
         std::string(tables) + std::string(after) +
         "</office:spreadsheet></office:body></office:document-content>";
}
Package ods(std::string_view tables, std::string_view after = "") {
  return std::move(
             Package::open(archive({{.name = "content.xml", .data = ods_content(tables, after)}})))
      .value();
}

std::string table(std::string_view name, std::string_view rows) {
  return "<table:table table:name=\"" + std::string(name) + "\">" + std::string(rows) +
         "</table:table>";
}

sheet::Cell cell(std::string source, bool text = false, bool office_formula = false,
                 std::string number_format = "") {
  return sheet::Cell{
      std::move(source), text, office_formula,
      sheet::Style{false, false, std::nullopt, std::nullopt, std::move(number_format)}};
}

sheet::Cell at(const sheet::Sheet& s, std::string_view address) {
  auto it = s.cells.find(*sheet::Address::parse(address));
  return it == s.cells.end() ? cell("(none)") : it->second;
}

std::string error_of(const quom::Result<Imported, Error>& r) {
  return r.ok() ? std::string("(imported)") : r.error().chain();
}

struct Expect {
  std::string_view address;
  sheet::Cell cell;
};

void expect_cells(const sheet::Sheet& s, std::initializer_list<Expect> cases) {
  for (const Expect& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(at(s, c.address), c.cell);
  }
}

TEST(Workbook, NumberText) {
  const std::pair<double, std::string_view> kCases[] = {
      {2.0, "2"},
      {0.1, "0.1"},
      {1e21, "1000000000000000000000"},
      {0.30000000000000004, "0.30000000000000004"},
      {-1.5, "-1.5"},
      {45292, "45292"},
      {1e-7, "0.0000001"},
  };
  for (const auto& [value, text] : kCases) EXPECT_EQ(number_text(value), text);
}

// A number's text is its shortest form whether or not it is written that way already: texts
// at each edge of being kept as they stand, and a sweep of many lengths and magnitudes.
TEST(Workbook, NumberSourceIsTheNumbersShortestText) {
  const auto slow = [](std::string_view text) -> std::optional<std::string> {
    const std::optional<double> value = read::decimal(text);
    if (!value) return std::nullopt;
    return number_text(*value);
  };
  const std::string_view kCases[] = {
      "0",
      "-0",
      "00",
      "01",
      "0.",
      ".5",
      "-",
      "",
      "+1",
      "1e5",
      "1E-3",
      "0.50",
      "-0.0",
      "1.0",
      "123456789012345",
      "1234567890123456",
      "9007199254740993",
      "0.123456789012345",
      "0.1234567890123456",
      "0.000000000000000000001",
      "0.0000000000000000000001234",
      "100000000000000000000000",
      "999999999999999",
      "-999999999999999.5",
      "0.30000000000000004",
      "12.5x",
      "1.2.3",
      "4.35",
      "45292",
      "0.1",
      "1.7976931348623157",
      "2.2250738585072014",
  };
  for (std::string_view text : kCases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(number_source(text), slow(text));
  }
  uint64_t seed = 12345;
  for (int i = 0; i < 20000; ++i) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    const int digits = 1 + static_cast<int>((seed >> 33) % 19);
    std::string text = (seed >> 20) % 3 == 0 ? "-" : "";
    std::string number = std::to_string(seed >> 1);
    number.resize(std::min<size_t>(digits, number.size()));
    const size_t point = (seed >> 40) % (number.size() + 3);
    if (point < number.size()) number.insert(number.size() - point, ".");
    // A leading zero, and zeros after the point (before all digits when there is none).
    if ((seed >> 50) % 4 == 0) number.insert(0, "0");
    if ((seed >> 52) % 4 == 0) number.insert(number.find('.') + 1, "0000000");
    text += number;
    SCOPED_TRACE(text);
    ASSERT_EQ(number_source(text), slow(text));
  }
}

TEST(Workbook, XlsxValuesAndFormulas) {
  const Package package = xlsx(
      {{"Data",
        worksheet("<row r=\"3\"><c r=\"C3\" t=\"s\"><v>0</v></c><c r=\"D3\" t=\"s\"><v>1</v></c>"
                  "<c t=\"inlineStr\"><is><t>in</t><r><t>line</t></r></is></c>"
                  "<c r=\"F3\" t=\"b\"><v>1</v></c><c r=\"G3\"><v>2</v></c>"
                  "<c r=\"H3\"><v>0.30000000000000004</v></c><c r=\"I3\" t=\"e\"><v>#N/A</v></c>"
                  "<c r=\"J3\" s=\"1\"><v>45292</v></c><c r=\"K3\"><f>SUM(A1:A3)</f><v>6</v></c>"
                  "<c r=\"L3\" t=\"str\"><v>cached</v></c><c r=\"M3\"/></row>"
                  "<row r=\"1\"><c r=\"B1\"><f t=\"shared\" ref=\"B1:B3\" si=\"0\">A1*2+$A$1</f>"
                  "<v>2</v></c></row><row r=\"2\"><c r=\"B2\"><f t=\"shared\" si=\"0\"/><v>4</v>"
                  "</c></row><row r=\"4\"><c r=\"B4\"><f t=\"shared\" si=\"0\"/></c></row>")}},
      {{.name = "xl/sharedStrings.xml",
        .data = "<sst><si><t>=1+1</t></si><si><r><t>rich </t></r><r><t>text</t></r>"
                "<rPh><t>x</t></rPh></si></sst>"},
       {.name = "xl/styles.xml",
        .data = "<styleSheet><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs>"
                "</styleSheet>"}});
  auto imported = read::workbook("a.xlsx", package, "xlsx");
  ASSERT_TRUE(imported.ok()) << error_of(imported);
  const std::vector<sheet::Sheet> sheets = sheet::read(imported->document.doc());
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].name, "Data");
  expect_cells(sheets[0], {
                              {"C3", cell("=1+1", true)},
                              {"D3", cell("rich text", true)},
                              {"E3", cell("inline", true)},
                              {"F3", cell("true")},
                              {"G3", cell("2")},
                              {"H3", cell("0.30000000000000004")},
                              {"I3", cell("#N/A")},
                              {"J3", cell("45292", false, false, "unsupported")},
                              {"K3", cell("=SUM(A1:A3)", false, true)},
                              {"L3", cell("cached", true)},
                              {"B1", cell("=A1*2+$A$1", false, true)},
                              {"B2", cell("=A2*2+$A$1", false, true)},
                              {"B4", cell("=A4*2+$A$1", false, true)},
                              {"B3", cell("(none)")},
                          });
  EXPECT_EQ(sheets[0].cells.size(), 13u);
  EXPECT_EQ(imported->warnings,
            std::vector<std::string>{"number/date formats outside the native formatter"});
}

// The cells of an XLSX sheet as a plain model reads them, however the file orders them: each
// address holds its last value, rows and their cells come in address order, and a reading of at
// most `most` cells stops at the first stored cell past it, cells given twice each counted.
TEST(Workbook, XlsxCellsInAnyOrderReadAsAModelReadsThem) {
  struct Written {
    uint32_t row;
    uint32_t column;
    std::string value;  // empty: a styled cell without a value; "=...": a formula without one
  };
  using Rows = std::vector<std::vector<Written>>;  // the row elements in file order
  const auto w = [](std::string_view address, std::string value) {
    const sheet::Address at = *sheet::Address::parse(address);
    return Written{at.row, at.column, std::move(value)};
  };
  std::vector<std::pair<std::string, Rows>> cases = {
      {"in order", {{w("A1", "1"), w("C1", "2")}, {w("B2", "3")}, {w("A4", "4"), w("B4", "5")}}},
      {"a row's cells backwards", {{w("A1", "1")}, {w("C2", "2"), w("B2", "3"), w("A2", "4")}}},
      {"a row before the last", {{w("A3", "1"), w("B3", "2")}, {w("A1", "3")}, {w("C3", "4")}}},
      {"the first cell given twice", {{w("A1", "1"), w("A1", "2")}, {w("B2", "3")}}},
      {"a later cell given again", {{w("A1", "1"), w("B1", "2")}, {w("A2", "3")}, {w("B1", "4")}}},
      {"empty cells around",
       {{w("A1", ""), w("B1", "1"), w("C1", "")}, {w("A2", "")}, {w("A3", "2"), w("A3", "")}}},
      {"empty cells out of order", {{w("B1", "1")}, {w("A1", "")}, {w("C1", "2")}}},
      {"a row of empty cells, then rows before and after it",
       {{w("A1", "1")}, {w("A5", ""), w("B5", "")}, {w("A3", "2")}, {w("A4", "")}, {w("B9", "3")}}},
      {"a row of empty cells, then an earlier row",
       {{w("A3", "1")}, {w("A5", "")}, {w("A2", "2")}}},
      {"formulas in order and out of it",
       {{w("A1", "=SUM(B1:B100)+PRODUCT(C1:C9)"), w("B1", "2")},
        {w("A3", "=1"), w("B3", "=SUM(A1:A2)*MAX(D1:D99)")},
        {w("B1", "=COUNT(A1:A3)+COUNT(B1:B3)")}}},
      {"empty cells alone", {{w("A1", "")}, {w("B2", "")}}},
  };
  std::mt19937 random(11);
  for (int k = 0; k < 40; ++k) {
    Rows rows;
    const uint32_t row_count = 1 + random() % 6;
    for (uint32_t r = 0; r < row_count; ++r) {
      // Mostly ascending rows and columns, now and then one going back or repeated.
      const uint32_t row = random() % 4 == 0 ? random() % 8 : r * 2;
      std::vector<Written>& cells = rows.emplace_back();
      const uint32_t cell_count = random() % 5;
      for (uint32_t c = 0; c < cell_count; ++c) {
        const uint32_t column = random() % 5 == 0 ? random() % 6 : c * 2 + random() % 2;
        std::string value = std::to_string(random() % 100);
        if (random() % 6 == 0) value.clear();
        // Longer than a string holds without the heap.
        if (random() % 4 == 0) value = "=SUM(A1:A" + value + ")+PRODUCT(B1:B9)";
        cells.push_back({row, column, std::move(value)});
      }
    }
    cases.emplace_back("random " + std::to_string(k), std::move(rows));
  }
  for (const auto& [name, rows] : cases) {
    SCOPED_TRACE(name);
    std::string data;
    uint64_t written = 0;
    for (const std::vector<Written>& row : rows) {
      data += "<row r=\"" + std::to_string((row.empty() ? 0 : row.front().row) + 1) + "\">";
      for (const Written& c : row) {
        const std::string address = sheet::to_string(sheet::Address{c.row, c.column});
        if (c.value.empty()) {
          data += "<c r=\"" + address + "\" s=\"1\"/>";
        } else if (c.value.starts_with('=')) {
          data += "<c r=\"" + address + "\"><f>" + c.value.substr(1) + "</f></c>";
        } else {
          data += "<c r=\"" + address + "\"><v>" + c.value + "</v></c>";
        }
        written += !c.value.empty();
      }
      data += "</row>";
    }
    const Package package = xlsx({{"S", worksheet(data)}});
    auto reader = WorkbookReader::open(package, "xlsx", kMaxExpandedBytes);
    ASSERT_TRUE(reader.ok()) << reader.error();
    for (uint64_t most = 0; most <= written + 1; ++most) {
      SCOPED_TRACE(most);
      std::map<sheet::Address, std::string> model;
      bool cut = false;
      uint64_t stored = 0;
      // The formula bytes of the cells stored, those a later cell replaced among them.
      size_t stored_formulas = 0;
      for (const std::vector<Written>& row : rows) {
        for (const Written& c : row) {
          if (cut || c.value.empty()) continue;
          if (stored == most) {
            cut = true;
            continue;
          }
          ++stored;
          if (c.value.starts_with('=')) stored_formulas += c.value.size() - 1;
          model[sheet::Address{c.row, c.column}] = c.value;
        }
      }
      auto cells = reader->cells(0, most);
      ASSERT_TRUE(cells.ok()) << cells.error();
      EXPECT_EQ(cells->cut, cut);
      std::map<sheet::Address, std::string> read;
      std::optional<sheet::Address> last;
      // The bands take the runs in turn, all of them.
      size_t next_run = 0;
      size_t kept_formulas = 0;
      for (const Band& band : cells->bands) {
        EXPECT_EQ(band.rows, 1u);
        EXPECT_NE(band.count, 0u);
        EXPECT_EQ(band.first, next_run);
        next_run = band.first + band.count;
        for (const CellRun& run : cells->runs_of(band)) {
          const sheet::Address at{band.row, run.column};
          EXPECT_TRUE(!last || *last < at) << sheet::to_string(at);
          last = at;
          EXPECT_EQ(run.columns, 1u);
          if (run.formula_size != 0) {
            EXPECT_FALSE(run.value.present);
            read[at] = "=" + std::string(cells->formula(run));
            kept_formulas += run.formula_size;
          } else {
            EXPECT_TRUE(run.value.present);
            read[at] = run.value.source;
          }
        }
      }
      EXPECT_EQ(next_run, cells->runs.size());
      EXPECT_EQ(read, model);
      // Nothing is held of a cell past the most.
      EXPECT_GE(cells->formulas.size(), kept_formulas);
      EXPECT_LE(cells->formulas.size(), stored_formulas);
    }
  }
}

TEST(Workbook, OdsValuesAndFormulas) {
  const Package package =
      ods(table("Q1",
                "<table:table-row table:number-rows-repeated=\"2\">"
                "<table:table-cell table:number-columns-repeated=\"2\"/>"
                "<table:table-cell office:value-type=\"float\" office:value=\"2\" "
                "table:number-columns-repeated=\"2\"/></table:table-row>"
                "<table:table-row><table:table-cell office:value-type=\"percentage\" "
                "office:value=\"0.25\"/><table:table-cell office:value-type=\"boolean\" "
                "office:boolean-value=\"false\"/><table:table-cell office:value-type=\"date\" "
                "office:date-value=\"2024-01-01\"/><table:table-cell office:value-type=\"time\" "
                "office:time-value=\"PT01H00M00S\"/><table:table-cell "
                "office:value-type=\"string\"><text:p>a<text:s text:c=\"2\"/>b</text:p>"
                "<text:p><text:span>c</text:span></text:p></table:table-cell>"
                "<table:table-cell table:formula=\"of:=SUM([.C1:.D2];1)\" "
                "office:value-type=\"float\" office:value=\"9\"/>"
                "<table:table-cell table:formula=\"of:=[$Q1.A3]\"/></table:table-row>") +
          table("Empty", ""));
  auto imported = read::workbook("a.ods", package, "ods");
  ASSERT_TRUE(imported.ok()) << error_of(imported);
  const std::vector<sheet::Sheet> sheets = sheet::read(imported->document.doc());
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_EQ(sheets[1].name, "Empty");
  EXPECT_TRUE(sheets[1].cells.empty());
  expect_cells(sheets[0], {
                              {"C1", cell("2")},
                              {"D2", cell("2")},
                              {"A3", cell("0.25")},
                              {"B3", cell("false")},
                              {"C3", cell("2024-01-01")},
                              {"D3", cell("PT01H00M00S")},
                              {"E3", cell("a  b\nc", true)},
                              {"F3", cell("=SUM(C1:D2,1)", false, true)},
                              {"G3", cell("=Q1!A3", false, true)},
                          });
  EXPECT_EQ(sheets[0].cells.size(), 11u);
  EXPECT_EQ(imported->warnings, std::vector<std::string>{"date/time cells"});
}

TEST(Workbook, OdsCellsRepeatedNoTimesLeaveNothing) {
  const Package package =
      ods(table("S",
                "<table:table-row table:number-rows-repeated=\"0\">"
                "<table:table-cell table:formula=\"of:=SUM([.A1:.A100])+MAX([.B1:.B100])\"/>"
                "</table:table-row>"
                "<table:table-row><table:table-cell table:number-columns-repeated=\"0\" "
                "table:formula=\"of:=PRODUCT([.C1:.C100])\"/>"
                "<table:table-cell table:formula=\"of:=[.A9]\"/></table:table-row>"
                "<table:table-row table:number-rows-repeated=\"2\"><table:table-cell/>"
                "<table:table-cell office:value-type=\"float\" office:value=\"1\"/>"
                "</table:table-row>"));
  auto reader = WorkbookReader::open(package, "ods", kMaxExpandedBytes);
  ASSERT_TRUE(reader.ok()) << reader.error();
  auto cells = reader->cells(0);
  ASSERT_TRUE(cells.ok()) << cells.error();
  ASSERT_EQ(cells->bands.size(), 2u);
  EXPECT_EQ(cells->runs.size(), 2u);
  EXPECT_EQ(cells->formulas, "of:=[.A9]");
  const Band& first = cells->bands[0];
  EXPECT_EQ(std::tie(first.row, first.rows, first.first, first.count),
            std::tuple(0u, 1u, size_t{0}, size_t{1}));
  EXPECT_EQ(cells->formula(cells->runs[0]), "of:=[.A9]");
  const Band& second = cells->bands[1];
  EXPECT_EQ(std::tie(second.row, second.rows, second.first, second.count),
            std::tuple(1u, 2u, size_t{1}, size_t{1}));
  EXPECT_EQ(cells->runs[1].column, 1u);
  EXPECT_EQ(cells->runs[1].value.source, "1");
  EXPECT_EQ(cells->count(), 3u);
  EXPECT_EQ(cells->bytes(), std::string_view("of:=[.A9]1").size() + 1);
}

TEST(Workbook, SheetNames) {
  const std::string name31(31, 'n');
  struct Case {
    std::string_view name;
    std::vector<std::string> names;
    bool refused;
  };
  const Case kCases[] = {
      {"31 characters", {"a", name31, "caf\xc3\xa9" + std::string(27, 'x')}, false},
      {"an empty name", {""}, false},
      {"32 characters", {"a", name31 + "n"}, true},
      {"a slash in the last sheet", {"a", "b", "Q1/Q2"}, true},
      {"a bracket", {"[x"}, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string tables;
    for (const std::string& n : c.names) tables += table(n, "");
    std::vector<XSheet> xsheets;
    for (const std::string& n : c.names) xsheets.push_back({n, worksheet("")});
    for (auto imported : {read::workbook("a.ods", ods(tables), "ods"),
                          read::workbook("a.xlsx", xlsx(xsheets), "xlsx")}) {
      if (!c.refused) {
        ASSERT_TRUE(imported.ok()) << error_of(imported);
        EXPECT_EQ(sheet::read(imported->document.doc()).size(), c.names.size());
        continue;
      }
      ASSERT_FALSE(imported.ok());
      EXPECT_EQ(error_of(imported),
                "Tessavant cannot import this file safely (sheet names outside the native "
                "workbook format). The original file is unchanged.");
      ASSERT_NE(imported.error().unsupported(), nullptr);
    }
  }
}

TEST(Workbook, NoSheetIsOneEmptySheet1) {
  auto imported = read::workbook("a.ods", ods(""), "ods");
  ASSERT_TRUE(imported.ok()) << error_of(imported);
  const std::vector<sheet::Sheet> sheets = sheet::read(imported->document.doc());
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].name, "Sheet1");
  EXPECT_TRUE(sheets[0].cells.empty());
}

TEST(Workbook, NotAWorkbook) {
  const Package docx =
      std::move(Package::open(archive({{.name = "word/document.xml", .data = "<w:document/>"}})))
          .value();
  EXPECT_TRUE(error_of(read::workbook("a.xlsx", docx, "xlsx"))
                  .starts_with("cannot read workbook: missing Office part xl/workbook.xml"));
  EXPECT_TRUE(error_of(read::workbook("a.ods", docx, "ods"))
                  .starts_with("cannot read workbook: missing Office part content.xml"));
  const Package text =
      std::move(
          Package::open(archive({{.name = "content.xml", .data = "<office:document-content/>"}})))
          .value();
  EXPECT_EQ(error_of(read::workbook("a.ods", text, "ods")),
            "cannot read workbook: content.xml holds no spreadsheet");
  // A cell the reader cannot read fails with its own message.
  EXPECT_EQ(error_of(read::workbook("a.xlsx",
                                    xlsx({{"S", worksheet("<row><c r=\"A1\"><v>x</v>"
                                                          "</c></row>")}}),
                                    "xlsx")),
            "invalid number \"x\" in cell A1");
}

// Stored cells only: the far corners of the grid, and ranges of billions of cells that a few
// bytes claim, fail at once.
TEST(Workbook, CellBound) {
  auto corners = read::workbook(
      "a.xlsx",
      xlsx({{"S", worksheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row><row r=\"1048576\">"
                            "<c r=\"XFD1048576\"><v>2</v></c></row>")}}),
      "xlsx");
  ASSERT_TRUE(corners.ok()) << error_of(corners);
  const sheet::Sheet s = sheet::read(corners->document.doc()).front();
  EXPECT_EQ(s.cells.size(), 2u);
  EXPECT_EQ(at(s, "XFD1048576"), cell("2"));

  const std::string_view kCells[] = {
      "office:value-type=\"float\" office:value=\"1\"",
      "table:formula=\"of:=1\"",
  };
  for (std::string_view attributes : kCells) {
    SCOPED_TRACE(attributes);
    const auto start = std::chrono::steady_clock::now();
    const std::string rows =
        "<table:table-row table:number-rows-repeated=\"1048576\">"
        "<table:table-cell table:number-columns-repeated=\"16384\" " +
        std::string(attributes) + "/></table:table-row>";
    EXPECT_EQ(error_of(read::workbook("a.ods", ods(table("S", rows)), "ods")),
              "workbook exceeds one million nonempty cells");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
}

// Exactly one million cells over two sheets import; one more anywhere fails.
TEST(Workbook, OneMillionCells) {
  const std::string half =
      "<table:table-row table:number-rows-repeated=\"500\">"
      "<table:table-cell table:number-columns-repeated=\"1000\" "
      "office:value-type=\"float\" office:value=\"1\"/></table:table-row>";
  const std::string one =
      "<table:table-row><table:table-cell table:formula=\"of:=1\"/>"
      "</table:table-row>";
  // Cells of this many bytes make a native file past its bound: only the cell bound is tested.
  const read::WorkbookBounds unsized{.native_bytes = UINT64_MAX};
  auto full = read::workbook("a.ods", ods(table("A", half) + table("B", half)), "ods", unsized);
  ASSERT_TRUE(full.ok()) << error_of(full);
  size_t cells = 0;
  for (const sheet::Sheet& s : sheet::read(full->document.doc())) cells += s.cells.size();
  EXPECT_EQ(cells, 1'000'000u);
  EXPECT_EQ(error_of(read::workbook("a.ods", ods(table("A", half) + table("B", half + one)), "ods",
                                    unsized)),
            "workbook exceeds one million nonempty cells");
}

// A workbook imports only when the native file the host then saves (named after the file) fits
// the bound: at exactly its size it imports and saves within it, a byte less refuses it, styles
// and widths counted.
TEST(Workbook, NativeFileBound) {
  constexpr std::string_view kRefused =
      "Tessavant cannot import this file safely (content outside the native model: the native "
      "file would be larger than 50 MB). The original file is unchanged.";
  const std::string styles =
      "<styleSheet><fonts><font/><font><b/><color rgb=\"FF1F4E79\"/></font></fonts><fills><fill/>"
      "<fill/><fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFFFFF00\"/>"
      "</patternFill></fill></fills><cellXfs><xf numFmtId=\"0\"/>"
      "<xf numFmtId=\"10\" fontId=\"1\" fillId=\"2\"/></cellXfs></styleSheet>";
  std::string rows;
  for (int r = 1; r <= 50; ++r) {
    rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\" s=\"1\"><v>" +
            std::to_string(r) + "</v></c><c r=\"B" + std::to_string(r) +
            "\" t=\"inlineStr\"><is><t>a &amp; b</t></is></c><c r=\"C" + std::to_string(r) +
            "\" s=\"1\"/></row>";
  }
  const std::string ods_rows =
      "<table:table-row table:number-rows-repeated=\"40\"><table:table-cell "
      "table:number-columns-repeated=\"3\" office:value-type=\"string\" "
      "office:string-value=\"&lt;x&gt;\"/></table:table-row>";
  struct Case {
    std::string_view name;
    std::string_view path;
    Package package;
    std::string_view extension;
  };
  const Case kCases[] = {
      {"styled XLSX", "dir/Styled Book.xlsx",
       xlsx({{"S", worksheet(rows, "<cols><col min=\"2\" max=\"3\" width=\"20\"/></cols>")},
             {"T", worksheet(rows)}},
            {{.name = "xl/styles.xml", .data = styles}}),
       "xlsx"},
      {"ODS", "book.ods", ods(table("S", ods_rows)), "ods"},
  };
  // Sheet ids are made from the peer: one peer for every import makes their files alike.
  quom::set_peer_id_source_for_test([] { return quom::PeerID(0x7e57ab1e); });
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const read::WorkbookBounds unsized{.native_bytes = UINT64_MAX};
    auto measured = read::workbook(c.path, c.package, c.extension, unsized);
    ASSERT_TRUE(measured.ok()) << error_of(measured);
    const std::string name = std::filesystem::path(c.path).filename().string();
    ASSERT_TRUE(measured->document.set_original(name).ok());
    const uint64_t size = measured->document.save().value().size();

    auto fits = read::workbook(c.path, c.package, c.extension, {.native_bytes = size});
    ASSERT_TRUE(fits.ok()) << error_of(fits);
    ASSERT_TRUE(fits->document.set_original(name).ok());
    EXPECT_EQ(fits->document.save().value().size(), size);
    EXPECT_EQ(error_of(read::workbook(c.path, c.package, c.extension, {.native_bytes = size - 1})),
              kRefused);
  }
  quom::set_peer_id_source_for_test(nullptr);

  // At the real bound: 400,000 cells, well within the cell bound, make some 60 MB of source and
  // are refused at once, before the engine holds any of them.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of(read::workbook(
                "a.ods",
                ods(table("S",
                          "<table:table-row table:number-rows-repeated=\"400\"><table:table-cell "
                          "table:number-columns-repeated=\"1000\" office:value-type=\"float\" "
                          "office:value=\"1\"/></table:table-row>")),
                "ods")),
            kRefused);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

std::string repeated(std::string_view piece, size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

std::string xlsx_rows(size_t n, std::string_view cell = "<c><v>1</v></c>") {
  return repeated("<row>" + std::string(cell) + "</row>", n);
}

std::string ods_rows(size_t n, std::string_view cell =
                                   "<table:table-cell office:value-type=\"float\" "
                                   "office:value=\"1\"/>") {
  return repeated("<table:table-row>" + std::string(cell) + "</table:table-row>", n);
}

// The count of cells taken as a part arrives is never more than its reading stores (or fails on),
// whatever a cell holds that makes no cell; and it is exact for plain cells. Each part holds 40
// cells among others that make none.
TEST(Workbook, CellsCountedAsAPartArrives) {
  constexpr uint64_t kCells = 40;
  constexpr std::string_view kNoCells[] = {
      R"(<row><c r="B1" s="1"/><c><v></v></c><c><v/></c><c><f/></c><c><f></f></c></row>)",
      R"(<row><c t="inlineStr"><v>1</v></c><c t="inline&#83;tr"><v>1</v></c></row>)",
      R"(<row><c><v><![CDATA[]]>1</v></c><c><is><t>x</t></is></c></row>)",
      R"(<row><x><c><v>1</v></c></x></row><x><row><c><v>1</v></c></row></x>)",
  };
  constexpr std::string_view kOdsNoCells[] = {
      R"(<table:table-row><table:table-cell/><table:table-cell office:value-type="void"/>)"
      R"(<table:table-cell table:formula=""/>)"
      R"(<table:table-cell table:number-columns-repeated="0" office:value-type="float" office:value="1"/>)"
      R"(<table:table-cell table:number-columns-repeated="&#48;" office:value-type="float" office:value="1"/>)"
      R"(</table:table-row>)",
      R"(<table:table-row table:number-rows-repeated="&#48;"><table:table-cell )"
      R"(office:value-type="float" office:value="1"/></table:table-row>)",
      R"(<table:table-row table:number-rows-repeated="0"><table:table-cell )"
      R"(office:value-type="float" office:value="1"/></table:table-row>)",
      R"(<table:table-cell office:value-type="float"/><table:table-row><x><table:table-cell )"
      R"(office:value-type="float"/></x></table:table-row>)",
  };
  std::string xlsx_others;
  for (std::string_view c : kNoCells) xlsx_others += c;
  std::string ods_others;
  for (std::string_view c : kOdsNoCells) ods_others += c;
  const std::string ten_columns =
      "<table:table-cell table:number-columns-repeated=\"10\" "
      "office:value-type=\"string\" office:string-value=\"s\"/>";
  struct Case {
    std::string_view name;
    Package package;
    std::string_view part;
    std::string_view extension;
  };
  const Case kCases[] = {
      {"XLSX values", xlsx({{"S", worksheet(xlsx_others + xlsx_rows(kCells) + xlsx_others)}}),
       "xl/worksheets/sheet1.xml", "xlsx"},
      {"XLSX strings, formulas and texts",
       xlsx({{"S", worksheet(xlsx_rows(10, "<c t=\"inlineStr\"><is><t>x</t></is></c>") +
                             xlsx_others + xlsx_rows(10, "<c><f>1+1</f></c>") +
                             xlsx_rows(10, "<c t=\"str\"><v/></c>") +
                             xlsx_rows(10, "<c t=\"e\"><v>#N/A</v></c>") + xlsx_others)}}),
       "xl/worksheets/sheet1.xml", "xlsx"},
      {"ODS rows in two tables",
       ods(table("S", ods_rows(kCells / 2) + ods_others) +
           table("T", ods_rows(kCells / 2) + ods_others)),
       "content.xml", "ods"},
      {"ODS repeated rows and cells",
       ods(table("S", "<table:table-row table:number-rows-repeated=\"4\">" + ten_columns +
                          "</table:table-row>" + ods_others)),
       "content.xml", "ods"},
      {"ODS rows past the grid",
       ods(table("S", std::string("<table:table-row table:number-rows-repeated=\"1048572\"/>") +
                          "<table:table-row table:number-rows-repeated=\"9\">" + ten_columns +
                          "</table:table-row>" + ods_rows(10))),
       "content.xml", "ods"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const bool xlsx_part = c.extension == "xlsx";
    for (const uint64_t most : {kCells, kCells - 1}) {
      SCOPED_TRACE(most);
      auto start = read::part_until(c.package, c.part,
                                    xlsx_part ? xlsx_cells_past(most) : ods_cells_past(most));
      ASSERT_TRUE(start.ok()) << start.error();
      EXPECT_EQ(start->whole, most == kCells);
    }
    auto imported = read::workbook("book", c.package, c.extension, {.cells = kCells});
    ASSERT_TRUE(imported.ok()) << error_of(imported);
    uint64_t cells = 0;
    for (const sheet::Sheet& s : sheet::read(imported->document.doc())) cells += s.cells.size();
    EXPECT_EQ(cells, kCells);
    EXPECT_EQ(error_of(read::workbook("book", c.package, c.extension, {.cells = kCells - 1})),
              "workbook exceeds one million nonempty cells");
  }
}

// A workbook past its bound is refused from the start of a sheet's part, as the part arrives: the
// damaged end of each part is never reached, and the refusal is the one the whole part gives, an
// error before the bound included.
TEST(Workbook, PastTheBoundTheRestIsNotRead) {
  constexpr uint32_t kWrongCrc = 1;
  constexpr size_t kRows = 100'000;  // parts of some MiB
  const auto xlsx_of = [](std::string rows, std::optional<uint32_t> crc) {
    return std::move(
               Package::open(archive(
                   {{.name = "xl/workbook.xml",
                     .data = "<workbook xmlns:r=\"urn:r\"><sheets><sheet name=\"S\" "
                             "r:id=\"rId1\"/></sheets></workbook>"},
                    {.name = "xl/_rels/workbook.xml.rels",
                     .data = "<Relationships><Relationship Id=\"rId1\" "
                             "Target=\"worksheets/sheet1.xml\"/></Relationships>"},
                    {.name = "xl/worksheets/sheet1.xml", .data = worksheet(rows), .crc = crc}})))
        .value();
  };
  const auto ods_of = [](std::string tables, std::optional<uint32_t> crc) {
    return std::move(Package::open(archive(
                         {{.name = "content.xml", .data = ods_content(tables), .crc = crc}})))
        .value();
  };
  const read::WorkbookBounds few_cells{.cells = 1000, .native_bytes = UINT64_MAX};
  const read::WorkbookBounds small_file{.native_bytes = 100'000};
  struct Case {
    std::string_view name;
    std::function<Package(std::optional<uint32_t>)> package;
    std::string_view extension;
    read::WorkbookBounds bounds;
  };
  const Case kCases[] = {
      {"XLSX past the cell bound", [&](auto crc) { return xlsx_of(xlsx_rows(kRows), crc); }, "xlsx",
       few_cells},
      {"XLSX past the native file's bound",
       [&](auto crc) {
         return xlsx_of(xlsx_rows(kRows, "<c t=\"inlineStr\"><is><t>x</t></is></c>"), crc);
       },
       "xlsx", small_file},
      // Parts packed as tightly as cells go: one more than the bound, in one row.
      {"XLSX of the shortest cells past the cell bound",
       [&](auto crc) {
         return xlsx_of("<row>" + repeated("<c><v>1</v></c>", few_cells.cells + 1) + "</row>", crc);
       },
       "xlsx", few_cells},
      {"XLSX of the shortest tags past the cell bound",
       [&](auto crc) {
         return xlsx_of("<row>" + repeated("<c><v>1</></>", few_cells.cells + 1) + "</row>", crc);
       },
       "xlsx", few_cells},
      {"XLSX with a bad value first",
       [&](auto crc) { return xlsx_of("<row><c><v>x</v></c></row>" + xlsx_rows(kRows), crc); },
       "xlsx", small_file},
      {"ODS past the cell bound, in its second table",
       [&](auto crc) {
         return ods_of(table("S", ods_rows(900)) + table("T", ods_rows(kRows)), crc);
       },
       "ods", few_cells},
      {"ODS past the native file's bound",
       [&](auto crc) { return ods_of(table("S", ods_rows(kRows)), crc); }, "ods", small_file},
      {"ODS malformed before the bound",
       [&](auto crc) { return ods_of(table("S", "<a></b>" + ods_rows(kRows)), crc); }, "ods",
       small_file},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string whole =
        error_of(read::workbook("book", c.package({}), c.extension, c.bounds));
    EXPECT_NE(whole, "(imported)");
    EXPECT_EQ(error_of(read::workbook("book", c.package(kWrongCrc), c.extension, c.bounds)), whole);
  }
}

// The import styles the cells before it writes them, without reading them back: the same state
// as styling the workbook read back once its cells are written, each cell written once (a cell
// styled twice, as the second A1 below, takes fewer operations). Styled cells without a value, a
// cell given twice, cells out of order, widths, and names equal but for case.
TEST(Workbook, StylesTheCellsItWrote) {
  const std::string styles =
      "<styleSheet><fonts><font/><font><b/><color rgb=\"FF1F4E79\"/></font><font><i/></font>"
      "</fonts><fills><fill/><fill/><fill><patternFill patternType=\"solid\"><fgColor "
      "rgb=\"FFFFFF00\"/></patternFill></fill></fills><cellXfs><xf numFmtId=\"0\"/>"
      "<xf numFmtId=\"10\" fontId=\"1\" fillId=\"2\"/><xf fontId=\"2\"/></cellXfs>"
      "</styleSheet>";
  const std::vector<XSheet> sheets = {
      {"S", worksheet("<row r=\"1\"><c r=\"B1\" s=\"1\"><v>2</v></c><c r=\"A1\" s=\"2\">"
                      "<v>1</v></c><c r=\"C1\" s=\"1\"/><c r=\"A1\" s=\"1\"><v>3</v></c></row>"
                      "<row r=\"3\"><c r=\"A3\" s=\"0\"><f>A1*2</f></c><c r=\"D3\" s=\"2\" "
                      "t=\"inlineStr\"><is><t>x</t></is></c></row>",
                      "<cols><col min=\"1\" max=\"2\" width=\"20\"/></cols>")},
      {"s", worksheet("<row r=\"2\"><c r=\"B2\" s=\"1\"><v>5</v></c><c r=\"E9\" s=\"2\"/>"
                      "</row>")}};
  const std::string automatic =
      "<office:automatic-styles><style:style style:name=\"ce1\" style:family=\"table-cell\">"
      "<style:table-cell-properties fo:background-color=\"#ffff00\"/><style:text-properties "
      "fo:font-weight=\"bold\"/></style:style><style:style style:name=\"co1\" "
      "style:family=\"table-column\"><style:table-column-properties "
      "style:column-width=\"2cm\"/></style:style></office:automatic-styles>";
  auto ods_of = [](std::string_view styles_part) {
    return std::move(
               Package::open(archive(
                   {{.name = "content.xml",
                     .data = "<office:document-content xmlns:office=\"o\" xmlns:table=\"t\" "
                             "xmlns:text=\"x\" xmlns:style=\"s\" xmlns:fo=\"f\">" +
                             std::string(styles_part) +
                             "<office:body><office:spreadsheet><table:table table:name=\"S\">"
                             "<table:table-column table:style-name=\"co1\" "
                             "table:number-columns-repeated=\"2\"/><table:table-row "
                             "table:number-rows-repeated=\"3\"><table:table-cell "
                             "table:style-name=\"ce1\" table:number-columns-repeated=\"2\" "
                             "office:value-type=\"float\" office:value=\"1\"/><table:table-cell "
                             "table:style-name=\"ce1\"/><table:table-cell "
                             "office:value-type=\"string\" office:string-value=\"t\"/>"
                             "</table:table-row><table:table-row><table:table-cell "
                             "table:number-columns-repeated=\"3\" table:style-name=\"ce1\"/>"
                             "<table:table-cell table:style-name=\"ce1\" table:formula=\"of:=1\"/>"
                             "</table:table-row></table:table></office:spreadsheet></office:body>"
                             "</office:document-content>"}})))
        .value();
  };
  struct Case {
    std::string_view name;
    Package styled;
    Package plain;  // the same cells without styles
    std::string_view extension;
  };
  // Entries of one name style the first sheet of that name, from both parts, the second read
  // after the first sheet: the first sheet waits for it, the second is left unstyled.
  const std::vector<XSheet> alike = {sheets[1], sheets[0], {"s", sheets[0].xml}};
  const Case kCases[] = {
      {"XLSX", xlsx(sheets, {{.name = "xl/styles.xml", .data = styles}}), xlsx(sheets), "xlsx"},
      {"XLSX, sheets of one name", xlsx(alike, {{.name = "xl/styles.xml", .data = styles}}),
       xlsx(alike), "xlsx"},
      {"ODS", ods_of(automatic), ods_of(""), "ods"},
  };
  quom::set_peer_id_source_for_test([] { return quom::PeerID(0x7e57ab1e); });
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto bulk = read::workbook("a", c.styled, c.extension);
    auto read_back = read::workbook("a", c.plain, c.extension);
    ASSERT_TRUE(bulk.ok()) << error_of(bulk);
    ASSERT_TRUE(read_back.ok()) << error_of(read_back);
    const engine::Document& document = read_back->document;
    ASSERT_TRUE((c.extension == "xlsx" ? read::xlsx_styles(document, c.styled)
                                       : read::ods_styles(document, c.styled))
                    .ok());
    commit(document);
    const quom::PeerID peer(0x7e57ab1e);
    if (c.extension == "xlsx") {
      EXPECT_LT(bulk->document.doc().oplog_vv().get(peer), document.doc().oplog_vv().get(peer));
    } else {
      EXPECT_EQ(bulk->document.doc().oplog_vv(), document.doc().oplog_vv());
    }
    const std::vector<sheet::Sheet> a = sheet::read(bulk->document.doc());
    const std::vector<sheet::Sheet> b = sheet::read(document.doc());
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].name, b[i].name);
      EXPECT_EQ(a[i].cells, b[i].cells);
      EXPECT_EQ(a[i].widths, b[i].widths);
    }
    EXPECT_FALSE(a.front().cells.empty());
    EXPECT_NE(a.front().cells.begin()->second.style, sheet::Style{});

    // The first save writes the text the import made of its cells: what a reading back writes,
    // under the file's own name or another.
    for (const std::string_view name : {"a", "renamed.xlsx"}) {
      SCOPED_TRACE(name);
      auto imported = read::workbook("dir/a", c.styled, c.extension);
      ASSERT_TRUE(imported.ok()) << error_of(imported);
      ASSERT_TRUE(imported->document.set_original(name).ok());
      const std::string read_back_source = engine::source::of(imported->document) + "\n";
      EXPECT_EQ(imported->document.save().value(), read_back_source);
      EXPECT_EQ(imported->document.save().value(), read_back_source);
    }
  }
  quom::set_peer_id_source_for_test(nullptr);
}

// The first save is told the native file's bytes before the import finishes: once, and exactly
// what the document's first save writes, under the file's own name. An import refused with
// warnings does not tell it, and one that fails tells it nothing.
TEST(Workbook, TellsTheFirstSaveItsBytes) {
  struct Recording : FirstSave {
    std::vector<std::string> started;
    int finished = 0;
    void start(std::string_view bytes) override { started.emplace_back(bytes); }
    void finish() override { ++finished; }
  };
  const std::string styles =
      "<styleSheet><fonts><font/><font><b/></font></fonts><cellXfs><xf numFmtId=\"0\"/>"
      "<xf numFmtId=\"10\" fontId=\"1\"/></cellXfs></styleSheet>";
  const std::vector<XSheet> book = {
      {"A", worksheet("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>2</v></c><c r=\"C1\" s=\"1\"/>"
                      "</row>",
                      "<cols><col min=\"2\" max=\"2\" width=\"30\"/></cols>")},
      {"B", worksheet("<row r=\"4\"><c r=\"B4\" t=\"inlineStr\"><is><t>x</t></is></c></row>")}};
  {
    Recording told;
    auto imported =
        read::workbook("dir/book.xlsx", xlsx(book, {{.name = "xl/styles.xml", .data = styles}}),
                       "xlsx", {}, &told);
    ASSERT_TRUE(imported.ok()) << error_of(imported);
    ASSERT_EQ(told.started.size(), 1u);
    EXPECT_EQ(told.finished, 1);
    ASSERT_TRUE(imported->document.set_original("book.xlsx").ok());
    EXPECT_EQ(imported->document.save().value(), told.started.front());
    EXPECT_EQ(engine::source::of(imported->document) + "\n", told.started.front());
  }
  struct Case {
    std::string_view name;
    Package package;
    bool ok;
  };
  const Case refused[] = {
      {"warnings", xlsx({{"A", worksheet("", "<drawing r:id=\"rId1\"/>")}}), true},
      {"a malformed sheet", xlsx({{"A", worksheet("<row><c r=\"A1\"><v>1</v></c>") + "<"}}), false},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    Recording told;
    auto imported = read::workbook("book.xlsx", c.package, "xlsx", {}, &told);
    EXPECT_EQ(imported.ok(), c.ok);
    if (imported.ok()) {
      EXPECT_FALSE(imported->warnings.empty());
    }
    EXPECT_TRUE(told.started.empty());
    EXPECT_EQ(told.finished, 0);
  }
}

// Two sheets whose entries name one part: each reading of the part gives its styles, widths and
// warnings, whichever sheet read it first.
TEST(Workbook, SheetsSharingAPartAreBothStyled) {
  const std::string part = worksheet("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>1</v></c></row>",
                                     "<cols><col min=\"2\" max=\"2\" width=\"20\"/></cols>"
                                     "<mergeCells><mergeCell ref=\"A1:B1\"/></mergeCells>");
  const Package package = std::move(Package::open(archive({
                                        {.name = "xl/workbook.xml",
                                         .data = "<workbook xmlns:r=\"urn:r\"><sheets>"
                                                 "<sheet name=\"A\" r:id=\"rId1\"/>"
                                                 "<sheet name=\"B\" r:id=\"rId1\"/>"
                                                 "</sheets></workbook>"},
                                        {.name = "xl/_rels/workbook.xml.rels",
                                         .data = "<Relationships><Relationship Id=\"rId1\" "
                                                 "Target=\"worksheets/sheet1.xml\"/>"
                                                 "</Relationships>"},
                                        {.name = "xl/worksheets/sheet1.xml", .data = part},
                                        {.name = "xl/styles.xml",
                                         .data = "<styleSheet><fonts><font/><font><b/></font>"
                                                 "</fonts><cellXfs><xf/><xf fontId=\"1\"/>"
                                                 "</cellXfs></styleSheet>"},
                                    })))
                              .value();
  auto imported = read::workbook("a.xlsx", package, "xlsx");
  ASSERT_TRUE(imported.ok()) << error_of(imported);
  EXPECT_EQ(imported->warnings, std::vector<std::string>{"mergeCells workbook features"});
  const std::vector<sheet::Sheet> sheets = sheet::read(imported->document.doc());
  ASSERT_EQ(sheets.size(), 2u);
  for (const sheet::Sheet& s : sheets) {
    SCOPED_TRACE(s.name);
    ASSERT_EQ(s.cells.size(), 1u);
    EXPECT_TRUE(s.cells.at({0, 0}).style.bold);
    EXPECT_EQ(s.cells.at({0, 0}).source, "1");
    EXPECT_EQ(s.widths.size(), 1u);
  }
}

TEST(Workbook, Reasons) {
  const std::string merged = worksheet("<row><c r=\"A1\"><v>1</v></c></row>",
                                       "<mergeCells><mergeCell ref=\"A1:B1\"/></mergeCells>");
  struct Case {
    std::string_view name;
    Package package;
    std::vector<std::string> warnings;
  };
  Case cases[] = {
      {"merged cells on two sheets and a defined name",
       xlsx({{"A", merged}, {"B", merged}}, {},
            "<definedNames><definedName name=\"x\">A!$A$1</definedName></definedNames>"),
       {"definedName workbook features", "mergeCells workbook features"}},
      {"a chart",
       xlsx({{"A", worksheet("", "<drawing r:id=\"rId1\"/>")}},
            {{.name = "xl/charts/chart1.xml", .data = "<c/>"}}),
       {"drawing workbook features",
        "Charts and drawings were not imported; the original file is unchanged."}},
      {"a sheet part no sheet names",
       xlsx({{"A", worksheet("")}}, {{.name = "xl/worksheets/sheet9.xml", .data = merged}}),
       {"mergeCells workbook features"}},
      {"a very hidden sheet",
       xlsx({{"A", worksheet(""), " state=\"veryHidden\""}}),
       {"hidden sheets, rows or columns"}},
      {"a hidden row",
       xlsx({{"A", worksheet("<row r=\"1\" hidden=\"1\"/>")}}),
       {"hidden sheets, rows or columns"}},
      {"visible and not hidden",
       xlsx({{"A", worksheet("<row r=\"1\" hidden=\"false\"/>"), " state=\"visible\""}}),
       {}},
      {"borders and alignment",
       xlsx({{"A", worksheet("")}},
            {{.name = "xl/styles.xml",
              .data = "<styleSheet><cellXfs><xf borderId=\"0\"><alignment/></xf></cellXfs>"
                      "</styleSheet>"}}),
       {"cell borders or alignment"}},
      {"an unsupported formula",
       xlsx({{"A", worksheet("<row><c r=\"A1\"><f>VLOOKUP(B1,C1:D2,2)</f></c>"
                             "<c r=\"B1\"><f>SUM(A:A)</f></c></row>")}}),
       {"Office formulas outside the native Python adapter"}},
      {"an unsupported format and formula after supported ones, on the second sheet",
       xlsx({{"A", worksheet("<row><c r=\"A1\" s=\"1\"><v>1</v></c><c r=\"B1\" s=\"1\">"
                             "<f>SUM(A1:A1)</f></c></row>")},
             {"B", worksheet("<row><c r=\"A1\" s=\"1\"><v>1</v></c><c r=\"B1\" s=\"2\">"
                             "<v>2</v></c><c r=\"C1\" s=\"1\"><f>VLOOKUP(A1,B1:C2,2)</f></c>"
                             "</row>")}},
            {{.name = "xl/styles.xml",
              .data = "<styleSheet><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"2\"/>"
                      "<xf numFmtId=\"14\"/></cellXfs></styleSheet>"}}),
       {"Office formulas outside the native Python adapter",
        "number/date formats outside the native formatter"}},
      {"an unsupported ODS formula on the second table",
       ods(table("S",
                 "<table:table-row><table:table-cell office:value-type=\"float\" "
                 "office:value=\"1\"/></table:table-row>") +
           table("T",
                 "<table:table-row><table:table-cell "
                 "table:formula=\"of:=VLOOKUP([.B1];[.C1:.D2];2)\"/></table:table-row>")),
       {"Office formulas outside the native Python adapter"}},
      {"a merged ODS range",
       ods(table("S",
                 "<table:table-row><table:table-cell table:number-columns-spanned=\"2\"/>"
                 "<table:covered-table-cell/></table:table-row>")),
       {"covered-table-cell workbook features"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool is_ods = c.package.names().front() == "content.xml";
    auto imported = read::workbook("a", c.package, is_ods ? "ods" : "xlsx");
    ASSERT_TRUE(imported.ok()) << error_of(imported);
    EXPECT_EQ(imported->warnings, c.warnings);
  }
}

TEST(Workbook, ChartSheetHasNoCells) {
  std::vector<XSheet> sheets = {{"Data", worksheet("<row><c r=\"A1\"><v>1</v></c></row>")},
                                {"Chart", "<chartsheet><drawing r:id=\"rId1\"/></chartsheet>"}};
  auto imported = read::workbook("a.xlsx", xlsx(sheets), "xlsx");
  ASSERT_TRUE(imported.ok()) << error_of(imported);
  const std::vector<sheet::Sheet> read_back = sheet::read(imported->document.doc());
  ASSERT_EQ(read_back.size(), 2u);
  EXPECT_EQ(read_back[0].cells.size(), 1u);
  EXPECT_TRUE(read_back[1].cells.empty());
}

// Names equal but for case import (each is a good sheet name); the later sheet goes by a name of
// its own, so that the workbook source written of them reads back, as the first save checks.
TEST(Workbook, NamesEqualButForCaseReadBackUnderUniqueNames) {
  auto imported =
      read::workbook("a.xlsx", xlsx({{"Data", worksheet("")}, {"DATA", worksheet("")}}), "xlsx");
  ASSERT_TRUE(imported.ok()) << error_of(imported);
  const std::string source = sheet::source(imported->document.doc(), std::nullopt);
  auto root = engine::xml::parse(source);
  ASSERT_TRUE(root.ok());
  auto parsed = sheet::parse(*root);
  ASSERT_TRUE(parsed.ok()) << to_string(parsed.error());
  ASSERT_EQ(parsed->size(), 2u);
  EXPECT_EQ((*parsed)[0].name, "Data");
  EXPECT_EQ((*parsed)[1].name, "DATA (2)");
}

// Sheets are read several at once; every verdict is still that of reading them one after the
// other, each with what is left of the cell bound: the first sheet to fail decides, a refused name
// stops the reading there, and a sheet is cut where the cells before it leave no room.
TEST(Workbook, SheetVerdictsAreThoseOfReadingInTurn) {
  constexpr std::string_view kMillion = "workbook exceeds one million nonempty cells";
  constexpr std::string_view kTooLarge =
      "Tessavant cannot import this file safely (content outside the native model: the native "
      "file would be larger than 50 MB). The original file is unchanged.";
  constexpr std::string_view kNames =
      "Tessavant cannot import this file safely (sheet names outside the native workbook "
      "format). The original file is unchanged.";
  const std::string one = worksheet(xlsx_rows(1));
  const std::string four = worksheet(xlsx_rows(4));
  const std::string six = worksheet(xlsx_rows(6));
  const std::string bad_number = worksheet(xlsx_rows(1, "<c><v>x</v></c>"));
  const std::string bad_boolean = worksheet(xlsx_rows(1, "<c t=\"b\"><v>2</v></c>"));
  const std::string unclosed = "<worksheet><sheetData><row><c><v>1</v></c>";
  // Five cells, then one that does not read.
  const std::string bad_sixth = worksheet(xlsx_rows(5) + xlsx_rows(1, "<c><v>x</v></c>"));
  // Cells at one address, the later replacing the earlier: five read, one kept.
  const auto at_a1 = [](size_t n) {
    return worksheet("<row r=\"1\">" + repeated("<c r=\"A1\"><v>1</v></c>", n) + "</row>");
  };
  const std::string texts = worksheet(
      xlsx_rows(3, "<c t=\"inlineStr\"><is><t>" + std::string(300, 'x') + "</t></is></c>"));
  const std::string six_bytes =
      worksheet(xlsx_rows(1, "<c t=\"inlineStr\"><is><t>abcdef</t></is></c>"));
  const read::WorkbookBounds ten_cells{.cells = 10};
  const read::WorkbookBounds kb2{.native_bytes = 2'000};
  struct Case {
    std::string_view name;
    std::vector<XSheet> sheets;
    read::WorkbookBounds bounds;
    std::string verdict;  // the error, or the cells imported
  };
  const Case kCases[] = {
      {"the earlier of two bad sheets",
       {{"A", one}, {"B", bad_number}, {"C", one}, {"D", bad_boolean}, {"E", unclosed}},
       {},
       "invalid number \"x\" in cell A1"},
      {"a bad sheet before a refused name",
       {{"A", one}, {"B", bad_boolean}, {"C/D", one}, {"E", bad_number}},
       {},
       "invalid boolean \"2\" in cell A1"},
      {"a refused name before bad sheets",
       {{"A", one}, {"B?", one}, {"C", bad_number}},
       {},
       std::string(kNames)},
      {"a malformed part first", {{"A", unclosed}, {"B", bad_number}}, {}, "(error)"},
      {"the third sheet past the cell bound, a bad sheet after",
       {{"A", four}, {"B", four}, {"C", four}, {"D", bad_number}},
       ten_cells,
       std::string(kMillion)},
      {"at the cell bound",
       {{"A", four}, {"B", four}, {"C", worksheet(xlsx_rows(2))}},
       ten_cells,
       "10 cells"},
      {"a sheet cut before its bad cell",
       {{"A", six}, {"B", bad_sixth}},
       ten_cells,
       std::string(kMillion)},
      {"the bad cell just past the room left",
       {{"A", worksheet(xlsx_rows(5))}, {"B", bad_sixth}},
       ten_cells,
       "invalid number \"x\" in cell A6"},
      {"cells replaced at one address past the room left",
       {{"A", six}, {"B", at_a1(5)}},
       ten_cells,
       std::string(kMillion)},
      {"cells replaced at one address within the room left",
       {{"A", six}, {"B", at_a1(4)}},
       ten_cells,
       "7 cells"},
      {"the native file's bound cuts a sheet",
       {{"A", six}, {"B", six}, {"C", six}, {"D", six}},
       {.native_bytes = 1'000},
       std::string(kTooLarge)},
      {"the native file's bound passed by long texts, a bad sheet after",
       {{"A", texts}, {"B", texts}, {"C", texts}, {"D", bad_number}},
       kb2,
       std::string(kTooLarge)},
      {"the text bound passed by the second sheet, a bad sheet after",
       {{"A", six_bytes}, {"B", six_bytes}, {"C", bad_number}},
       {.text_bytes = 10},
       "workbook cells hold more than 200 MB of text"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto imported = read::workbook("a.xlsx", xlsx(c.sheets), "xlsx", c.bounds);
    std::string verdict = error_of(imported);
    if (imported.ok()) {
      size_t cells = 0;
      for (const sheet::Sheet& s : sheet::read(imported->document.doc())) cells += s.cells.size();
      verdict = std::to_string(cells) + " cells";
    }
    if (c.verdict == "(error)") {
      EXPECT_FALSE(imported.ok());
    } else {
      EXPECT_EQ(verdict, c.verdict);
    }
  }
}

// Many more sheets than threads: each sheet holds its own cells, styled from its own part, and the
// warnings of every part are given.
TEST(Workbook, ManySheetsEachHoldTheirOwnCells) {
  constexpr size_t kSheets = 13;
  std::vector<XSheet> sheets;
  for (size_t i = 0; i < kSheets; ++i) {
    std::string rows;
    for (size_t r = 1; r <= 30 + i; ++r) {
      rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\" s=\"" +
              std::to_string(i % 2) + "\"><v>" + std::to_string(i * 1000 + r) + "</v></c><c r=\"B" +
              std::to_string(r) + "\" t=\"s\"><v>" + std::to_string(i % 3) + "</v></c></row>";
    }
    const std::string_view after = i == 7    ? "<mergeCells><mergeCell ref=\"A1:B1\"/></mergeCells>"
                                   : i == 11 ? "<hyperlinks/>"
                                             : "";
    sheets.push_back({"S" + std::to_string(i), worksheet(rows, after)});
  }
  const std::string strings =
      "<sst><si><t>zero</t></si><si><t>one</t></si><si><t>two</t></si></sst>";
  const std::string styles =
      "<styleSheet><fonts><font/><font><b/></font></fonts><cellXfs><xf numFmtId=\"0\"/>"
      "<xf numFmtId=\"0\" fontId=\"1\"/></cellXfs></styleSheet>";
  auto imported = read::workbook("a.xlsx",
                                 xlsx(sheets, {{.name = "xl/sharedStrings.xml", .data = strings},
                                               {.name = "xl/styles.xml", .data = styles}}),
                                 "xlsx");
  ASSERT_TRUE(imported.ok()) << error_of(imported);
  EXPECT_EQ(imported->warnings, (std::vector<std::string>{"hyperlinks workbook features",
                                                          "mergeCells workbook features"}));
  const std::vector<sheet::Sheet> read_back = sheet::read(imported->document.doc());
  ASSERT_EQ(read_back.size(), kSheets);
  const std::string_view kStrings[] = {"zero", "one", "two"};
  for (size_t i = 0; i < kSheets; ++i) {
    SCOPED_TRACE(i);
    const sheet::Sheet& s = read_back[i];
    EXPECT_EQ(s.name, "S" + std::to_string(i));
    ASSERT_EQ(s.cells.size(), 2 * (30 + i));
    for (size_t r = 1; r <= 30 + i; ++r) {
      const sheet::Cell number = at(s, "A" + std::to_string(r));
      ASSERT_EQ(number.source, std::to_string(i * 1000 + r));
      ASSERT_EQ(number.style.bold, i % 2 == 1);
      const sheet::Cell text = at(s, "B" + std::to_string(r));
      ASSERT_EQ(text.source, kStrings[i % 3]);
      ASSERT_TRUE(text.text);
    }
  }
}

// A sheet part reads alike whether the import scans its text or parses it: values, formulas,
// styles, widths, reasons and faults. A text the scan leaves to the parser after some of its
// cells is read once, by the parser.
TEST(Workbook, XlsxSheetsReadAlikeScannedOrParsed) {
  const std::string kParts[] = {
      "<?xml version=\"1.0\"?>\n" +
          worksheet("<row r=\"2\" hidden=\"1\"><c r=\"A2\" s=\"1\" t=\"s\"><v>0</v></c>"
                    "<c r=\"B2\"><f t=\"shared\" ref=\"B2:C2\" si=\"0\">IF(A2&lt;&quot;b&quot;,"
                    "1,2)</f><v>1</v></c><c r=\"C2\"><f t=\"shared\" si=\"0\"/></c>"
                    "<c r=\"D2\" t=\"e\"><v>#N/A</v></c></row><row><c r=\"A1\"><v>3</v></c></row>",
                    "<mergeCells><mergeCell ref=\"A2:B2\"/></mergeCells>"),
      "<worksheet><cols><col min=\"2\" max=\"3\" width=\"20\"/></cols><sheetData><row><c>"
      "<v>1</v></c><c t=\"b\"><v>0</v></c></row></sheetData></worksheet>",
      worksheet("<row><c r=\"A1\"><v>1</v></c><c r=\"B1\"><v>2<!-- --></v></c></row>"),
      worksheet("<row><c r=\"A1\"><v>1</v></c><c r=\"B1\" t=\"inlineStr\"><is><t>x</t></is>"
                "</c></row>"),
      worksheet("<row><c r=\"A1\"><v>1</v></c><c r=\"B1\"><v>x</v></c></row>"),
      worksheet("<row r=\"0\"/>"),
      worksheet("<row><c r=\"A1\"><v>1</v></c><c r=\"1A\"/></row>"),
      "<worksheet><sheetData><row><c><v>1</v></c></row></sheetData>",
  };
  const std::string strings = "<sst><si><t>text</t></si></sst>";
  const std::string styles =
      "<styleSheet><fonts><font/><font><b/></font></fonts><cellXfs><xf numFmtId=\"0\"/>"
      "<xf numFmtId=\"0\" fontId=\"1\"/></cellXfs></styleSheet>";
  const auto reading = [&](const std::string& part) {
    auto imported =
        read::workbook("a.xlsx",
                       xlsx({{"S", part}}, {{.name = "xl/sharedStrings.xml", .data = strings},
                                            {.name = "xl/styles.xml", .data = styles}}),
                       "xlsx");
    if (!imported.ok()) return error_of(imported);
    std::string out = sheet::source(imported->document.doc(), std::nullopt);
    for (const std::string& w : imported->warnings) out += "\n" + w;
    return out;
  };
  // Sheet ids are made from the peer.
  quom::set_peer_id_source_for_test([] { return quom::PeerID(0x7e57ab1e); });
  for (const std::string& part : kParts) {
    SCOPED_TRACE(part);
    const std::string scanned = reading(part);
    set_sheet_part_scans_for_test(false);
    const std::string parsed = reading(part);
    set_sheet_part_scans_for_test(true);
    EXPECT_EQ(scanned, parsed);
  }
  EXPECT_NE(reading(kParts[0]).find("IF(A2&lt;&quot;b&quot;,1,2)"), std::string::npos)
      << reading(kParts[0]);
  quom::set_peer_id_source_for_test(nullptr);
}

}  // namespace workbook_test_local
}  // namespace
}  // namespace tessavant::formats
