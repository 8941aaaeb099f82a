#include "formats/write_sheet.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "formats/package.h"
#include "formats/tests/sheet_book.h"

namespace tessavant::formats {
namespace {
namespace write_sheet_test_local {

namespace fs = std::filesystem;
namespace sheet = engine::sheet;
using sheet_book::Book;
using sheet_book::typed;

std::string text_of(const quom::Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::string csv_of(const Book& book) {
  auto out = write::csv(book.doc(), book.values);
  EXPECT_TRUE(out.ok()) << out.error();
  return out.ok() ? text_of(out.value()) : std::string();
}

std::string part_of(const quom::Bytes& archive, std::string_view name) {
  auto package = Package::open(archive);
  EXPECT_TRUE(package.ok());
  if (!package.ok()) return {};
  auto text = package.value().text(name);
  EXPECT_TRUE(text.ok()) << name;
  return text.ok() ? text.value() : std::string();
}

std::string xlsx_part(const Book& book, std::string_view name) {
  auto out = write::xlsx(book.doc(), book.values);
  EXPECT_TRUE(out.ok()) << out.error();
  return out.ok() ? part_of(out.value(), name) : std::string();
}

std::string ods_content(const Book& book) {
  auto out = write::ods(book.doc(), book.values);
  EXPECT_TRUE(out.ok()) << out.error();
  return out.ok() ? part_of(out.value(), "content.xml") : std::string();
}

// The scratch folders an XLSX export leaves in `parent`.
std::vector<fs::path> leftovers(const fs::path& parent) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(parent)) out.push_back(entry.path());
  return out;
}

struct TempDir {
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "write-sheet-test-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

TEST(CsvExport, QuotesTextsThatNeedItAndEndsEveryRow) {
  struct Case {
    std::string source;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rhere", "\"cr\rhere\""},
      {"=SUM(A1)", "=SUM(A1)"},  // kept as it is: a formula text is not neutralised
      {"+1", "+1"},
      {"-x", "-x"},
      {"@x", "@x"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const Case& c : cases) {
    Book book;
    book.set("A1", typed(c.source, true));
    book.set("B2", typed("end", true));
    EXPECT_EQ(csv_of(book), c.written + ",\r\n,end\r\n") << c.source;
  }
}

TEST(CsvExport, WritesTheFirstSheetsGridWithDisplayTexts) {
  Book book;
  book.set("C2", typed("x", true));
  EXPECT_EQ(csv_of(book), ",,\r\n,,x\r\n");

  Book formulas;
  formulas.set("A1", typed("=A2*2"));
  formulas.value("A1", 6);
  formulas.set("B1", typed("=1/0"));
  formulas.value("B1", nullptr, "#DIV/0!");
  sheet::Cell share = typed("=0.125");
  share.style.number_format = "0.00%";
  formulas.set("C1", share);
  formulas.value("C1", 0.125);
  formulas.set("D1", typed("=A1+1"));  // no value yet: its source
  formulas.add_sheet("Other");
  formulas.set("A1", typed("ignored", true), 1);
  EXPECT_EQ(csv_of(formulas), "6,#DIV/0!,12.50%,=A1+1\r\n");

  Book empty;
  EXPECT_EQ(csv_of(empty), "");
}

TEST(CsvExport, BoundsTheAreaAtOneMillionCells) {
  Book exact;
  exact.set("A1", typed("a", true));
  exact.set(sheet::to_string({999, 999}), typed("z", true));
  auto ok = write::csv(exact.doc(), exact.values);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value().size(), 1000u * (999 + 2) + 2);  // commas and line ends, "a" and "z"
  EXPECT_NE(ok.value().front(), 0xef);                  // no byte-order mark

  Book over;
  over.set(sheet::to_string({1000, 999}), typed("z", true));
  auto refused = write::csv(over.doc(), over.values);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().chain(), "CSV export area exceeds one million cells");

  // The grid's far corner alone: the product must not wrap around.
  Book corner;
  corner.set("XFD1048576", typed("z", true));
  EXPECT_FALSE(write::csv(corner.doc(), corner.values).ok());
}

TEST(CsvExport, RefusesAWorkbookWithoutSheets) {
  Book book;
  const auto sheets = book.doc().try_get_movable_list("sheets");
  ASSERT_TRUE(sheets->delete_(0, sheets->len()).ok());
  auto out = write::csv(book.doc(), book.values);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().chain(), "workbook has no sheet");
}

TEST(XlsxExport, WritesCellsByTheirKind) {
  Book book;
  book.set("A1", typed("=A2*2"));  // a Python formula with its value
  book.value("A1", 6);
  book.set("B1", typed("=A1+B2", false, true));  // an Office formula without a value
  book.set("C1", typed("=CONCAT(A1,B1)", false, true));
  book.set("D1", typed("{=_xlfn.CONCAT(A1)}", false, true));
  book.set("E1", typed("42", true));  // text: a string cell
  book.set("F1", typed("42", true));
  book.value("F1", 42);  // a calculated number wins over the text flag
  book.set("G1", typed("2.5"));
  book.set("H1", typed("=A1>1"));
  book.value("H1", true);
  book.set("I1", typed("inf"));  // no number: a string cell
  const std::string sheet_xml = xlsx_part(book, "xl/worksheets/sheet1.xml");
  const std::string strings = xlsx_part(book, "xl/sharedStrings.xml");
  const std::string notes = xlsx_part(book, "xl/comments1.xml");

  EXPECT_NE(sheet_xml.find(R"(<c r="A1"><v>6</v></c>)"), std::string::npos) << sheet_xml;
  // The library stores every cached result as a string result.
  EXPECT_NE(sheet_xml.find(R"(<c r="B1" t="str"><f>A1+B2</f><v>0</v></c>)"), std::string::npos)
      << sheet_xml;
  EXPECT_NE(sheet_xml.find("<f>_xlfn.CONCAT(A1,B1)</f>"), std::string::npos);
  EXPECT_NE(sheet_xml.find("<f>_xlfn.CONCAT(A1)</f>"), std::string::npos);
  EXPECT_NE(sheet_xml.find(R"(<c r="E1" t="s">)"), std::string::npos);
  EXPECT_NE(sheet_xml.find(R"(<c r="F1"><v>42</v></c>)"), std::string::npos);
  EXPECT_NE(sheet_xml.find(R"(<c r="G1"><v>2.5</v></c>)"), std::string::npos);
  EXPECT_NE(sheet_xml.find(R"(<c r="H1" t="b"><v>1</v></c>)"), std::string::npos);
  EXPECT_NE(sheet_xml.find(R"(<c r="I1" t="s">)"), std::string::npos);
  EXPECT_NE(strings.find("<t>42</t>"), std::string::npos) << strings;
  EXPECT_NE(notes.find("Tessavant Python formula: =A2*2\nExported as its calculated value."),
            std::string::npos)
      << notes;
  EXPECT_NE(notes.find("Tessavant Python formula: =A1&gt;1"), std::string::npos);
  EXPECT_EQ(notes.find("A1+B2"), std::string::npos);  // Office formulas get no note
}

// A text that merely begins with "=" is no formula: it is written as the text, with no note.
TEST(SheetExport, ALiteralTextBeginningWithAnEqualsSignIsNoFormula) {
  Book book;
  book.set("A1", typed("=b1*2", true));
  const std::string sheet_xml = xlsx_part(book, "xl/worksheets/sheet1.xml");
  EXPECT_NE(sheet_xml.find(R"(<c r="A1" t="s">)"), std::string::npos) << sheet_xml;
  EXPECT_NE(xlsx_part(book, "xl/sharedStrings.xml").find("<t>=b1*2</t>"), std::string::npos);
  auto xlsx = write::xlsx(book.doc(), book.values);
  ASSERT_TRUE(xlsx.ok());
  auto package = Package::open(xlsx.value());
  ASSERT_TRUE(package.ok());
  EXPECT_FALSE(package.value().text("xl/comments1.xml").ok());
  const std::string content = ods_content(book);
  EXPECT_NE(content.find("<text:p>=b1*2</text:p>"), std::string::npos) << content;
  EXPECT_EQ(content.find("office:annotation"), std::string::npos) << content;
}

TEST(XlsxExport, CachedResultsOfOfficeFormulas) {
  struct Case {
    nlohmann::json value;
    std::optional<std::string> error;
    std::string cached;
  };
  const std::vector<Case> cases = {
      {3.5, std::nullopt, "<v>3.5</v>"},
      {true, std::nullopt, "<v>TRUE</v>"},
      {"ab", std::nullopt, "<v>ab</v>"},
      {nullptr, "#REF!", "<v>#REF!</v>"},
  };
  for (const Case& c : cases) {
    Book book;
    book.set("A1", typed("=SUM(B1:B2)", false, true));
    book.value("A1", c.value, c.error);
    const std::string xml = xlsx_part(book, "xl/worksheets/sheet1.xml");
    EXPECT_NE(xml.find("<f>SUM(B1:B2)</f>"), std::string::npos) << xml;
    EXPECT_NE(xml.find(c.cached), std::string::npos) << c.cached << "\n" << xml;
  }
}

TEST(XlsxExport, FormatsWidthsAndColours) {
  Book book;
  sheet::Cell styled = typed("1.5");
  styled.style.bold = true;
  styled.style.italic = true;
  styled.style.number_format = "0.00%";
  styled.style.color = "#1a2B3c";
  styled.style.fill = "##000000";  // black, leading "#" characters removed
  book.set("A1", styled);
  sheet::Cell odd = typed("x", true);
  odd.style.color = "#12345";    // not six digits: left out
  odd.style.fill = "#ff000080";  // eight digits: left out
  book.set("B1", odd);
  book.width(0, 0.7);
  book.width(2, 120.9);
  book.width(3, -4);
  const std::string sheet_xml = xlsx_part(book, "xl/worksheets/sheet1.xml");
  const std::string styles = xlsx_part(book, "xl/styles.xml");

  EXPECT_NE(sheet_xml.find(R"(<col min="1" max="1" )"), std::string::npos) << sheet_xml;
  const size_t a = sheet_xml.find(R"(<col min="1" max="1" )");
  EXPECT_NE(sheet_xml.substr(a, sheet_xml.find("/>", a) - a).find(R"(hidden="1")"),
            std::string::npos);
  const size_t d = sheet_xml.find(R"(<col min="4" max="4" )");
  ASSERT_NE(d, std::string::npos);
  EXPECT_NE(sheet_xml.substr(d, sheet_xml.find("/>", d) - d).find(R"(hidden="1")"),
            std::string::npos);
  const size_t c = sheet_xml.find(R"(<col min="3" max="3" )");
  ASSERT_NE(c, std::string::npos);
  const std::string col_c = sheet_xml.substr(c, sheet_xml.find("/>", c) - c);
  EXPECT_EQ(col_c.find("hidden"), std::string::npos);
  EXPECT_NE(col_c.find(R"(width="17.140625")"), std::string::npos) << col_c;  // 120 px

  EXPECT_NE(styles.find(R"(formatCode="0.00%")"), std::string::npos) << styles;
  EXPECT_NE(styles.find("<b/><i/>"), std::string::npos);
  EXPECT_NE(styles.find(R"(<color rgb="FF1A2B3C"/>)"), std::string::npos);
  EXPECT_NE(styles.find(R"(<fgColor rgb="FF000000"/>)"), std::string::npos);
  EXPECT_EQ(styles.find("12345"), std::string::npos);
  EXPECT_EQ(styles.find("FF000080"), std::string::npos);
  EXPECT_EQ(styles.find("FFFF0000"), std::string::npos);
}

// The names sheets go by are unique and free of []:*?/\ whatever is stored; a name the library
// still rejects fails the export with its message.
TEST(XlsxExport, RejectedSheetNamesFailWithTheLibrarysMessage) {
  Book bad;
  bad.add_sheet("'quoted'");
  auto quoted = write::xlsx(bad.doc(), bad.values);
  ASSERT_FALSE(quoted.ok());
  EXPECT_NE(quoted.error().chain().find("apostrophe"), std::string::npos) << quoted.error();

  Book book;
  book.add_sheet("Sheet1");
  book.add_sheet("a/b");
  auto written = write::xlsx(book.doc(), book.values);
  ASSERT_TRUE(written.ok()) << written.error();
  const std::string workbook = part_of(written.value(), "xl/workbook.xml");
  EXPECT_NE(workbook.find(R"(name="Sheet1" sheetId="1")"), std::string::npos) << workbook;
  EXPECT_NE(workbook.find(R"x(name="Sheet1 (2)" sheetId="2")x"), std::string::npos) << workbook;
  EXPECT_NE(workbook.find(R"(name="a_b" sheetId="3")"), std::string::npos) << workbook;
}

TEST(XlsxExport, TheScratchFolderGoesWhateverHappens) {
  TempDir parent;
  Book book;
  book.set("A1", typed("1"));
  auto ok = write::xlsx(book.doc(), book.values, parent.path);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok.value().at(0), 'P');  // a ZIP archive
  EXPECT_TRUE(leftovers(parent.path).empty());

  book.add_sheet("'Sheet2'");  // fails after the folder was made
  EXPECT_FALSE(write::xlsx(book.doc(), book.values, parent.path).ok());
  EXPECT_TRUE(leftovers(parent.path).empty());

  // A parent the folder cannot be made in.
  auto failed = write::xlsx(book.doc(), book.values, parent.path / "missing");
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().chain().find("could not make a scratch folder"), std::string::npos);
  EXPECT_TRUE(leftovers(parent.path).empty());
}

TEST(XlsxFormula, AddsThePrefixOfNewerFunctions) {
  struct Case {
    std::string formula;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"CONCAT(A1,B1)", "_xlfn.CONCAT(A1,B1)"},
      {"concat(A1)&SUM(B1)", "_xlfn.concat(A1)&SUM(B1)"},
      {"IFS(A1>1,\"CONCAT(x)\",TRUE,STDEV.S(B1:B3))",
       "_xlfn.IFS(A1>1,\"CONCAT(x)\",TRUE,_xlfn.STDEV.S(B1:B3))"},
      {"CONCAT", "CONCAT"},  // a name, not a call
      {"SEC(A1)+IMSEC(B1)+CSC(C1)+ACOT(1)",
       "_xlfn.SEC(A1)+_xlfn.IMSEC(B1)+_xlfn.CSC(C1)+_xlfn.ACOT(1)"},
      {"CON(A1)+ONCAT(A1)+CONCATX(A1)", "CON(A1)+ONCAT(A1)+CONCATX(A1)"},
      {"SUM(A1:B2)", "SUM(A1:B2)"},
      {"\"open", "\"open"},
  };
  for (const Case& c : cases) EXPECT_EQ(write::xlsx_future_functions(c.formula), c.written);
}

TEST(OdsFormula, TranslatesReferencesAndSeparators) {
  struct Case {
    std::string formula;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"A1", "[.A1]"},
      {"$B$2", "[.$B$2]"},
      {"Sheet2!A1:B3", "[Sheet2.A1:.B3]"},
      {"'My Sheet'!C4", "['My Sheet'.C4]"},
      {"'It''s'!C4*2", "['It''s'.C4]*2"},
      {"SUM(A1:B2,1)", "SUM([.A1:.B2];1)"},
      {"IF(A1=\"a,b\",\"x\"\"y,\",B1)", "IF([.A1]=\"a,b\";\"x\"\"y,\";[.B1])"},
      {"LOG10(A1)", "LOG10([.A1])"},  // a function whose name reads as an address
      {"TRUE()+Total+Sheet2!Total", "TRUE()+Total+Sheet2!Total"},
      {"1E5+A1", "1E5+[.A1]"},
      {"A:A", "A:A"},
  };
  for (const Case& c : cases) EXPECT_EQ(write::ods_formula(c.formula), c.written) << c.formula;
}

TEST(OdsExport, WritesCellsStylesAndColumns) {
  Book book;
  book.set("A1", typed("=A2*2"));
  book.value("A1", 6);
  book.set("C1", typed("=SUM(A1:B2,1)", false, true));
  book.set("A3", typed("42", true));
  book.set("B3", typed("42", true));
  book.value("B3", 42);
  book.set("C3", typed("0.1"));
  sheet::Cell styled = typed("a<b", true);
  styled.style.bold = true;
  styled.style.italic = true;
  styled.style.color = "#ff0000";
  styled.style.fill = "#0000ff";
  styled.style.number_format = "$0.00";
  book.set("D3", styled);
  book.width(0, 0.7);
  book.width(3, 120);
  const std::string content = ods_content(book);
  const std::string id = book.first().id;

  const std::vector<std::string> expected = {
      "<table:table table:name=\"Sheet1\">",
      "<table:table-column table:style-name=\"C" + id +
          "_0\"/>"
          "<table:table-column table:number-columns-repeated=\"2\"/>"
          "<table:table-column table:style-name=\"C" +
          id + "_3\"/>",
      "<style:style style:name=\"C" + id +
          "_0\" style:family=\"table-column\">"
          "<style:table-column-properties style:column-width=\"0.7pt\"/></style:style>",
      "<table:table-row><table:table-cell office:value-type=\"float\" office:value=\"6\" "
      "table:style-name=\"Cell1\"><text:p>6</text:p><office:annotation><text:p>Tessavant "
      "Python formula: =A2*2</text:p></office:annotation></table:table-cell>"
      "<table:table-cell table:number-columns-repeated=\"1\"/>"
      "<table:table-cell office:value-type=\"string\" table:style-name=\"Cell2\" "
      "table:formula=\"of:=SUM([.A1:.B2];1)\"><text:p>=SUM(A1:B2,1)</text:p>"
      "</table:table-cell></table:table-row>"
      "<table:table-row table:number-rows-repeated=\"1\"><table:table-cell/></table:table-row>",
      "<table:table-cell office:value-type=\"string\" table:style-name=\"Cell3\"><text:p>42",
      "<table:table-cell office:value-type=\"float\" office:value=\"42\" "
      "table:style-name=\"Cell4\">",
      "<table:table-cell office:value-type=\"float\" office:value=\"0.1\" "
      "table:style-name=\"Cell5\">",
      "<text:p>a&lt;b</text:p>",
      "<style:style style:name=\"Cell1\" style:family=\"table-cell\">"
      "<style:table-cell-properties/><style:text-properties/></style:style>",
      "<number:currency-style style:name=\"Number6\"><number:currency-symbol>$"
      "</number:currency-symbol><number:number number:decimal-places=\"2\" "
      "number:min-integer-digits=\"1\"/></number:currency-style>"
      "<style:style style:name=\"Cell6\" style:family=\"table-cell\" "
      "style:data-style-name=\"Number6\"><style:table-cell-properties "
      "fo:background-color=\"#0000ff\"/><style:text-properties fo:font-weight=\"bold\" "
      "fo:font-style=\"italic\" fo:color=\"#ff0000\"/></style:style>",
  };
  for (const std::string& e : expected) {
    EXPECT_NE(content.find(e), std::string::npos) << e << "\n\n" << content;
  }
}

TEST(OdsExport, NumberStylesOfTheKnownFormats) {
  struct Case {
    std::string format;
    std::string style;  // empty: none
  };
  const std::vector<Case> cases = {
      {"0.00%",
       "<number:percentage-style style:name=\"Number1\"><number:number "
       "number:decimal-places=\"2\"/><number:text>%</number:text></number:percentage-style>"},
      {"0%",
       "<number:percentage-style style:name=\"Number1\"><number:number "
       "number:decimal-places=\"0\"/><number:text>%</number:text></number:percentage-style>"},
      {"0.00",
       "<number:number-style style:name=\"Number1\"><number:number number:decimal-places=\"2\" "
       "number:min-integer-digits=\"1\"/></number:number-style>"},
      {"#,##0", ""},
  };
  for (const Case& c : cases) {
    Book book;
    sheet::Cell cell = typed("0.5");
    cell.style.number_format = c.format;
    book.set("A1", cell);
    const std::string content = ods_content(book);
    if (c.style.empty()) {
      EXPECT_EQ(content.find("<number:"), std::string::npos) << content;
      EXPECT_EQ(content.find("data-style-name"), std::string::npos) << content;
    } else {
      EXPECT_NE(content.find(c.style), std::string::npos) << c.format << "\n" << content;
      EXPECT_NE(content.find("style:data-style-name=\"Number1\""), std::string::npos);
    }
  }
}

}  // namespace write_sheet_test_local
}  // namespace
}  // namespace tessavant::formats
