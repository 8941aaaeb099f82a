#include "engine/sheet_source.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "base/testing/result_matchers.h"
#include "engine/internal/sheet_source_pieces.h"
#include "quom-internal/quom/commit_options.h"
#include "quom-internal/txn/transaction.h"

namespace tessavant::engine::sheet {
namespace {
namespace sheet_source_test_local {

using quom::QuomValue;
using quom::api::QuomMap;
using quom::api::QuomMovableList;
using quom::testing::IsOk;

constexpr std::string_view kDefaultStyle =
    "{&quot;bold&quot;:false,&quot;italic&quot;:false,&quot;color&quot;:null,&quot;fill&quot;:"
    "null,&quot;numberFormat&quot;:&quot;&quot;}";

// A workbook document of peer 1 with auto-commit on.
struct Book {
  quom::QuomDoc doc;
  QuomMovableList sheets;

  Book() : sheets(*doc.try_get_movable_list("sheets")) {
    doc.inner()->peer->store(1);
    doc.start_auto_commit();
  }

  QuomMap add(std::string_view name) const {
    return insert(sheets, sheets.handler().len(), name).value();
  }
  std::string text(std::optional<std::string_view> original = std::nullopt) const {
    return source(doc, original);
  }
};

Cell sourced(std::string text) {
  Cell cell;
  cell.source = std::move(text);
  return cell;
}

quom::Result<std::vector<ParsedSheet>, source::Error> read_text(std::string_view text) {
  auto root = xml::parse(text);
  if (!root.ok()) return quom::err(root.error());
  return parse(*root);
}

std::string message(const quom::Result<std::vector<ParsedSheet>, source::Error>& r) {
  if (r.ok()) return "";
  const auto* invalid = r.error().get_if<source::Error::Invalid>();
  return invalid ? invalid->message : to_string(r.error());
}

std::string one_sheet(std::string_view content) {
  return fmt::format("<workbook>\n<sheet name=\"S\">\n{}</sheet>\n</workbook>", content);
}

// The cell line the writer gives for a plain cell at `address`.
std::string plain_cell(std::string_view address, std::string_view content) {
  return fmt::format(
      "<cell address=\"{}\" text=\"false\" officeFormula=\"false\" style=\"{}\">{}</cell>\n",
      address, kDefaultStyle, content);
}

TEST(SheetSource, WritesTheTemplates) {
  Book book;
  book.add("Sheet1");
  const std::string id = read(book.doc).at(0).id;
  EXPECT_EQ(id.front(), 'e');
  EXPECT_EQ(
      book.text(),
      fmt::format("<workbook>\n<sheet id=\"{}\" name=\"Sheet1\">\n</sheet>\n</workbook>", id));
  EXPECT_EQ(book.text("a'b.xlsx"),
            fmt::format("<workbook original=\"a&apos;b.xlsx\">\n<sheet id=\"{}\" "
                        "name=\"Sheet1\">\n</sheet>\n</workbook>",
                        id));

  // Widths in column order before cells in address order; a formatted cell's style.
  Book full;
  const QuomMap s = full.add("Budget");
  ASSERT_THAT(s.insert("id", QuomValue("budget")), IsOk());
  Cell formatted = sourced("=SUM(B1:B3)");
  formatted.office_formula = true;
  formatted.style = {true, false, "#ff0000", "", "$0.00"};
  ASSERT_THAT(set(s, 1, 0, formatted), IsOk());
  ASSERT_THAT(set(s, 0, 1, sourced("x")), IsOk());
  ASSERT_THAT(resize(s, 2, 72.125f), IsOk());
  ASSERT_THAT(resize(s, 0, 72.5f), IsOk());
  ASSERT_THAT(resize(s, 1, 64), IsOk());
  EXPECT_EQ(full.text(),
            "<workbook>\n<sheet id=\"budget\" name=\"Budget\">\n"
            "<column index=\"0\" width=\"72.5\"/>\n"
            "<column index=\"1\" width=\"64\"/>\n"
            "<column index=\"2\" width=\"72.125\"/>\n" +
                plain_cell("B1", "x") +
                "<cell address=\"A2\" text=\"false\" officeFormula=\"true\" "
                "style=\"{&quot;bold&quot;:true,&quot;italic&quot;:false,&quot;color&quot;:&quot;"
                "#ff0000&quot;,&quot;fill&quot;:&quot;&quot;,&quot;numberFormat&quot;:&quot;$0.00"
                "&quot;}\">=SUM(B1:B3)</cell>\n</sheet>\n</workbook>");
}

// What a stored text is written as, and what it reads back as.
TEST(SheetSource, EscapesCellTextAndNames) {
  struct Case {
    std::string_view name;
    std::string stored;
    std::string_view written;  // the cell's content, or the name attribute's value
    std::string reads;
  };
  const Case cells[] = {
      {"markup", "a<b & \"c\"", "a&lt;b &amp; &quot;c&quot;", "a<b & \"c\""},
      {"apostrophe and >", "it's > 1", "it&apos;s &gt; 1", "it's > 1"},
      {"carriage return", "a\rb", "a&#13;b", "a\rb"},
      {"line feed and tab stay raw", "a\nb\tc", "a\nb\tc", "a\nb\tc"},
      {"white space at the ends stays", "  x  ", "  x  ", "  x  "},
      {"non-ASCII", "Größe €", "Größe €", "Größe €"},
      // No source can hold a control character: U+FFFD stands in its place.
      {"control characters",
       std::string("a\x01"
                   "b\x1b\xEF\xBF\xBF",
                   7),
       "a\uFFFDb\uFFFD\uFFFD", "a\uFFFDb\uFFFD\uFFFD"},
      {"a byte that is not UTF-8",
       "a\xFF"
       "b",
       "a\uFFFDb", "a\uFFFDb"},
  };
  for (const Case& c : cells) {
    SCOPED_TRACE(c.name);
    Book book;
    const QuomMap s = book.add("S");
    ASSERT_THAT(s.insert("id", QuomValue("s")), IsOk());
    ASSERT_THAT(set(s, 0, 0, sourced(c.stored)), IsOk());
    const std::string text = book.text();
    EXPECT_EQ(text, "<workbook>\n<sheet id=\"s\" name=\"S\">\n" + plain_cell("A1", c.written) +
                        "</sheet>\n</workbook>");
    auto parsed = read_text(text);
    ASSERT_THAT(parsed, IsOk());
    EXPECT_EQ(parsed->at(0).cells.at({0, 0}).source, c.reads);
  }

  const Case names[] = {
      {"markup", "a<b & \"c\" 'd'", "a&lt;b &amp; &quot;c&quot; &apos;d&apos;", "a<b & \"c\" 'd'"},
      // Literal tabs and line feeds in attribute values read back as spaces.
      {"tab and line feed", "Q1\tplan\nB", "Q1&#9;plan&#10;B", "Q1\tplan\nB"},
      {"carriage return", "a\rb", "a&#13;b", "a\rb"},
      {"control character", "a\x02", "a\uFFFD", "a\uFFFD"},
      {"white space at the ends is trimmed", " Sales ", " Sales ", "Sales"},
  };
  for (const Case& c : names) {
    SCOPED_TRACE(c.name);
    Book book;
    const QuomMap s = book.add(c.stored);
    ASSERT_THAT(s.insert("id", QuomValue("s")), IsOk());
    const std::string text = book.text();
    EXPECT_EQ(text, fmt::format("<workbook>\n<sheet id=\"s\" name=\"{}\">\n</sheet>\n</workbook>",
                                c.written));
    auto parsed = read_text(text);
    ASSERT_THAT(parsed, IsOk());
    EXPECT_EQ(parsed->at(0).name, c.reads);
  }
}

TEST(SheetSource, ReadsWhatTheWriterWrites) {
  const std::string text =
      "<workbook original=\"q.xlsx\">\n<sheet id=\"b\" name=\" Sales \">\n"
      "<column index=\"+3\" width=\"1e3\"/>\n<column index=\"1\" width=\"32\">x<y/></column>\n"
      "<cell address=\"$b$2\" text=\"true\"/>\n"
      "<cell address=\"A1\" officeFormula=\"false\" style=\"[true]\"> =1 </cell>\n"
      "<cell address=\"A2\" style=\"{&quot;size&quot;:12,&quot;italic&quot;:true}\">a<!-- c -->b"
      "</cell>\n</sheet>\n<sheet name=\"x\"/>\n</workbook>";
  auto parsed = read_text(text);
  ASSERT_THAT(parsed, IsOk());
  ASSERT_EQ(parsed->size(), 2u);
  const ParsedSheet& first = parsed->at(0);
  EXPECT_EQ(first.name, "Sales");
  EXPECT_EQ(first.id, "b");
  EXPECT_EQ(first.widths, (std::map<uint32_t, float>{{1, 32}, {3, 1000}}));
  Cell text_cell;
  text_cell.text = true;
  Cell bold = sourced(" =1 ");
  bold.style.bold = true;
  Cell italic = sourced("ab");
  italic.style.italic = true;
  EXPECT_EQ(first.cells, (CellMap{{{0, 0}, bold}, {{1, 0}, italic}, {{1, 1}, text_cell}}));
  EXPECT_EQ(parsed->at(1), (ParsedSheet{"x", std::nullopt, {}, {}}));
}

// Cells come back in address order whatever order the source gives them in.
TEST(SheetSource, ReadsCellsOutOfOrderInAddressOrder) {
  auto parsed = read_text(
      "<workbook><sheet name=\"a\"><cell address=\"C3\">c3</cell><cell address=\"A1\">a1"
      "</cell><cell address=\"B1\">b1</cell><cell address=\"A3\">a3</cell><cell "
      "address=\"D4\">d4</cell><cell address=\"A2\">a2</cell></sheet></workbook>");
  ASSERT_THAT(parsed, IsOk());
  EXPECT_EQ(parsed->at(0).cells, (CellMap{{{0, 0}, sourced("a1")},
                                          {{0, 1}, sourced("b1")},
                                          {{1, 0}, sourced("a2")},
                                          {{2, 0}, sourced("a3")},
                                          {{2, 2}, sourced("c3")},
                                          {{3, 3}, sourced("d4")}}));
  std::vector<Address> order;
  for (const auto& [at, cell] : parsed->at(0).cells) order.push_back(at);
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
}

TEST(SheetSource, RefusesWithTheReadersMessages) {
  constexpr std::string_view kNames =
      "sheets need unique names of 1 to 31 characters, without []:*?/\\";
  const std::string a31(31, 'a');
  std::string umlauts31;
  for (int i = 0; i < 31; ++i) umlauts31 += "ä";
  struct Case {
    std::string_view name;
    std::string text;
    std::string_view want;  // empty: read
  };
  const Case cases[] = {
      {"31 characters", "<workbook><sheet name=\"" + a31 + "\"/></workbook>", ""},
      {"32 characters", "<workbook><sheet name=\"" + a31 + "a\"/></workbook>", kNames},
      {"31 two-byte characters", "<workbook><sheet name=\"" + umlauts31 + "\"/></workbook>", ""},
      {"32 two-byte characters", "<workbook><sheet name=\"" + umlauts31 + "ä\"/></workbook>",
       kNames},
      {"names differing in case",
       "<workbook><sheet name=\"data\"/><sheet name=\"Data\"/></workbook>", kNames},
      {"non-ASCII names differing in case",
       "<workbook><sheet name=\"Ärger\"/><sheet name=\"ärger\"/></workbook>", kNames},
      {"names equal once trimmed",
       "<workbook><sheet name=\"a\"/><sheet name=\" a&#9;\"/></workbook>", kNames},
      {"a slash", "<workbook><sheet name=\"Q1/Q2\"/></workbook>", kNames},
      {"an empty name", "<workbook><sheet name=\"\"/></workbook>", kNames},
      {"a blank name", "<workbook><sheet name=\"  \"/></workbook>", kNames},
      {"no name", "<workbook><sheet id=\"a\"/></workbook>", kNames},
      {"an empty id", "<workbook><sheet id=\"\" name=\"a\"/></workbook>",
       "sheet IDs must be unique and nonempty"},
      {"a repeated id",
       "<workbook><sheet id=\"a\" name=\"a\"/><sheet id=\"a\" name=\"b\"/></workbook>",
       "sheet IDs must be unique and nonempty"},
      {"another root", "<document><p/></document>", "expected <workbook>"},
      {"no sheet", "<workbook>\n</workbook>", "a workbook needs at least one sheet"},
      {"an attribute of the workbook", "<workbook version=\"2\"><sheet name=\"a\"/></workbook>",
       "line 1: <workbook> has no attribute version; it takes original"},
      {"an attribute of a sheet", "<workbook>\n<sheet name=\"a\" hidden=\"true\"/></workbook>",
       "line 2: <sheet> has no attribute hidden; it takes id, name"},
      {"text in the workbook", "<workbook>\n<sheet name=\"a\"/>hello</workbook>",
       "line 1: text directly inside <workbook> belongs in a <p>"},
      {"text in a sheet", "<workbook>\n<sheet name=\"a\">\nhello</sheet></workbook>",
       "line 2: text directly inside <sheet> belongs in a <p>"},
      {"another element in the workbook", "<workbook><sheet name=\"a\"/><table/></workbook>",
       "a workbook contains sheets"},
      {"another element in a sheet", one_sheet("<row/>"), "a sheet contains cells and columns"},
      {"an attribute of a cell", one_sheet("<cell address=\"A1\" value=\"1\"/>"),
       "line 3: <cell> has no attribute value; it takes address, text, officeFormula, style"},
      {"a cell without address", one_sheet("<cell/>"), "invalid cell address"},
      {"a cell outside the grid", one_sheet("<cell address=\"XFE1\"/>"), "invalid cell address"},
      {"an element in a cell", one_sheet("<cell address=\"A1\">a<b/></cell>"),
       "a cell holds plain source text"},
      {"a flag in capitals", one_sheet("<cell address=\"b2\" text=\"TRUE\"/>"),
       "cell flags are true or false"},
      {"a formula flag", one_sheet("<cell address=\"b2\" officeFormula=\"1\"/>"),
       "cell flags are true or false"},
      {"a number where bold goes",
       one_sheet("<cell address=\"A1\" style=\"{&quot;bold&quot;:1}\"/>"), "invalid cell style"},
      {"a style that is no JSON", one_sheet("<cell address=\"A1\" style=\"bold\"/>"),
       "invalid cell style"},
      {"one cell twice", one_sheet("<cell address=\"A1\"/><cell address=\"$A$1\"/>"),
       "a cell appears twice"},
      {"a cell twice, the second out of order",
       one_sheet("<cell address=\"B2\"/><cell address=\"C1\"/><cell address=\"b2\"/>"),
       "a cell appears twice"},
      {"a cell twice, both out of order",
       one_sheet("<cell address=\"B2\"/><cell address=\"A1\"/><cell address=\"a1\"/>"),
       "a cell appears twice"},
      {"a cell twice out of order before another problem",
       one_sheet("<cell address=\"B2\"/><cell address=\"A1\"/><cell address=\"A1\"/>"
                 "<cell address=\"XFE1\"/>"),
       "a cell appears twice"},
      {"cells out of order, none twice",
       one_sheet("<cell address=\"B2\"/><cell address=\"A1\"/><cell address=\"A2\"/>"
                 "<cell address=\"C1\"/><cell address=\"C3\"/>"),
       ""},
      {"width 31.9", one_sheet("<column index=\"0\" width=\"31.9\"/>"),
       "column width is from 32 to 1000"},
      {"width 1000.5", one_sheet("<column index=\"0\" width=\"1000.5\"/>"),
       "column width is from 32 to 1000"},
      {"width NaN", one_sheet("<column index=\"0\" width=\"NaN\"/>"),
       "column width is from 32 to 1000"},
      {"width inf", one_sheet("<column index=\"0\" width=\"inf\"/>"),
       "column width is from 32 to 1000"},
      {"width in pixels", one_sheet("<column index=\"0\" width=\"40px\"/>"),
       "column width is from 32 to 1000"},
      {"no width", one_sheet("<column index=\"0\"/>"), "column width is from 32 to 1000"},
      {"width +40.5", one_sheet("<column index=\"0\" width=\"+40.5\"/>"), ""},
      {"index 16384", one_sheet("<column index=\"16384\" width=\"40\"/>"), "invalid column index"},
      {"index 16383", one_sheet("<column index=\"16383\" width=\"40\"/>"), ""},
      {"index -1", one_sheet("<column index=\"-1\" width=\"40\"/>"), "invalid column index"},
      {"no index", one_sheet("<column width=\"40\"/>"), "invalid column index"},
      {"an attribute of a column", one_sheet("<column index=\"1\" width=\"40\" hidden=\"1\"/>"),
       "line 3: <column> has no attribute hidden; it takes index, width"},
      {"one column twice",
       one_sheet("<column index=\"1\" width=\"40\"/><column index=\"+1\" width=\"50\"/>"),
       "a column appears twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(message(read_text(c.text)), c.want);
  }
  for (char forbidden : std::string_view("[]:*?/\\")) {
    SCOPED_TRACE(forbidden);
    EXPECT_EQ(
        message(read_text(fmt::format("<workbook><sheet name=\"a{}b\"/></workbook>", forbidden))),
        kNames);
  }
}

TEST(SheetSource, ReadsTheStyleJson) {
  Style bold;
  bold.bold = true;
  const Style full{false, true, "#00ff00", std::nullopt, "0%"};
  struct Case {
    std::string_view json;
    std::optional<Style> want;
  };
  const Case cases[] = {
      {R"({"bold":true})", bold},
      {R"([true])", bold},
      {" \t\r\n{\"bold\":true}\n ", bold},
      {R"({})", Style{}},
      {R"([])", Style{}},
      {R"({"size":12})", Style{}},
      {R"({"size":{"bold":1,"x":[1,{"y":null}]},"bold":true})", bold},
      {R"({"italic":true,"color":"#00ff00","fill":null,"numberFormat":"0%"})", full},
      {R"([false,true,"#00ff00",null,"0%"])", full},
      {R"({"color":"","fill":"a\"b\\"})", Style{false, false, "", "a\"b\\", ""}},
      {R"({"bold":1})", std::nullopt},
      {R"({"bold":null})", std::nullopt},
      {R"({"bold":[true]})", std::nullopt},
      {R"({"italic":"true"})", std::nullopt},
      {R"({"color":1})", std::nullopt},
      {R"({"numberFormat":null})", std::nullopt},
      {R"([false,false,null,null,"",1])", std::nullopt},
      {R"([null])", std::nullopt},
      {R"([[true]])", std::nullopt},
      {R"({"bold":true,"bold":true})", std::nullopt},
      {R"({"size":1,"size":2})", std::nullopt},
      {R"("bold")", std::nullopt},
      {R"(12)", std::nullopt},
      {R"(null)", std::nullopt},
      {R"()", std::nullopt},
      {R"({"bold":true} x)", std::nullopt},
      {R"({"bold":true}{})", std::nullopt},
      {R"({"bold":true)", std::nullopt},
      {"{\"color\":\"\xFF\"}", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(read_style(c.json), c.want);
  }
  // Every member, always in one order; JSON escapes inside the strings.
  EXPECT_EQ(style_json(Style{}),
            R"({"bold":false,"italic":false,"color":null,"fill":null,"numberFormat":""})");
  EXPECT_EQ(
      style_json(Style{true, true, "a\"\\\n\x01", "ä", "0%"}),
      R"({"bold":true,"italic":true,"color":"a\"\\\n\u0001","fill":"ä","numberFormat":"0%"})");
  EXPECT_EQ(style_json(Style{false, false, "\xFF", std::nullopt, ""}),
            R"({"bold":false,"italic":false,"color":"�","fill":null,"numberFormat":""})");
}

// Stored names that break the reader's rule are written as the names the sheets go by, so that
// the written text reads back; a stored id that breaks the id rule is written as it is.
TEST(SheetSource, StoredNamesBreakingTheRuleReadBack) {
  Book book;
  book.add(std::string(40, 'n'));
  book.add("a");
  book.add("A");
  auto parsed = read_text(book.text());
  ASSERT_THAT(parsed, IsOk());
  std::vector<std::string> names;
  for (const ParsedSheet& s : *parsed) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{std::string(31, 'n'), "a", "A (2)"}));

  // An id that breaks the id rule is the whole-tree id check's to refuse.
  Book bad_id;
  ASSERT_THAT(bad_id.add("a").insert("id", QuomValue("1 a")), IsOk());
  auto root = xml::parse(bad_id.text());
  ASSERT_THAT(root, IsOk());
  xml::IdSet seen;
  auto checked = xml::validate_ids(*root, seen);
  ASSERT_FALSE(checked.ok());
  EXPECT_EQ(to_string(checked.error()),
            "line 2: id must start with a letter and contain letters, digits, -, _ or .");
}

// A text with some of every character the writer escapes.
std::string random_text(std::mt19937& rng, size_t max_length) {
  static const std::string_view pieces[] = {"a",  "Z",  "7", " ", "&", "<", ">",  "'", "\"", "\r",
                                            "\n", "\t", "=", "ä", "€", "😀", "\\", ";", "{"};
  std::string out;
  const size_t length = std::uniform_int_distribution<size_t>(0, max_length)(rng);
  for (size_t i = 0; i < length; ++i) {
    out += pieces[std::uniform_int_distribution<size_t>(0, std::size(pieces) - 1)(rng)];
  }
  return out;
}

std::optional<std::string> maybe_text(std::mt19937& rng) {
  if (rng() % 2) return std::nullopt;
  return random_text(rng, 8);
}

TEST(SheetSource, RandomWorkbooksReadBackAsWritten) {
  std::mt19937 rng(93);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    Book book;
    const size_t count = 1 + rng() % 4;
    for (size_t i = 0; i < count; ++i) {
      // Names unique whatever their case, without the forbidden characters or white space at
      // the ends.
      const QuomMap s = book.add(fmt::format("S{}{}x", i, rng() % 2 ? "ä\t'&" : " Ö\"<"));
      if (rng() % 2) {
        ASSERT_THAT(s.insert("id", QuomValue(fmt::format("id-{}.{}", round, i))), IsOk());
      }
      const int cells = static_cast<int>(rng() % 30);
      for (int k = 0; k < cells; ++k) {
        Cell cell;
        cell.source = random_text(rng, 12);
        cell.text = rng() % 2;
        cell.office_formula = rng() % 2;
        cell.style = {rng() % 2 == 0, rng() % 2 == 0, maybe_text(rng), maybe_text(rng),
                      random_text(rng, 6)};
        ASSERT_THAT(set(s, rng() % 50, rng() % 30, cell), IsOk());
      }
      const int widths = static_cast<int>(rng() % 5);
      for (int k = 0; k < widths; ++k) {
        const float width = std::uniform_real_distribution<float>(32, 1000)(rng);
        ASSERT_THAT(resize(s, rng() % 100, rng() % 3 ? width : std::round(width)), IsOk());
      }
    }
    const std::vector<Sheet> sheets = read(book.doc);
    auto parsed = read_text(book.text());
    ASSERT_THAT(parsed, IsOk());
    ASSERT_EQ(parsed->size(), sheets.size());
    for (size_t i = 0; i < sheets.size(); ++i) {
      EXPECT_EQ(parsed->at(i),
                (ParsedSheet{sheets[i].name, sheets[i].id, sheets[i].cells, sheets[i].widths}));
    }
    // The measure of each cell's line, counted without writing it, is the line's size in the
    // text; and the text has room for the save's line feed.
    CellBytes measure;
    for (const Sheet& sheet : sheets) {
      Sheet bare = sheet;
      bare.cells.clear();
      const size_t without = source(std::span(&bare, 1), std::nullopt).size();
      for (const auto& [at, cell] : sheet.cells) {
        bare.cells = {{at, cell}};
        EXPECT_EQ(measure.of(at, cell), source(std::span(&bare, 1), std::nullopt).size() - without)
            << to_string(at);
      }
    }
    const std::string whole = source(sheets, "book.xlsx");
    EXPECT_GT(whole.capacity(), whole.size());
  }
}

// Sheets of the given cell counts, filled row by row with texts to escape (a long one now and
// then), a few styles, some widths.
std::vector<Sheet> sheets_of(std::mt19937& rng, std::initializer_list<size_t> counts) {
  static const std::string_view kOdd[] = {"\x01", "\xFF", "\xC3", "]]>"};
  std::vector<Sheet> out;
  for (const size_t count : counts) {
    Sheet& sheet = out.emplace_back();
    sheet.id = fmt::format("id-{}&\"", out.size());
    sheet.name = fmt::format("S{}ä\t'&\"<x", out.size());
    for (size_t k = 0; k < count; ++k) {
      Cell cell;
      cell.source = random_text(rng, rng() % 50 == 0 ? 3000 : 10);
      if (rng() % 20 == 0) cell.source += kOdd[rng() % std::size(kOdd)];
      cell.text = rng() % 2;
      cell.office_formula = rng() % 3 == 0;
      // More distinct styles than a writer keeps at once.
      cell.style = {rng() % 2 == 0, false, std::nullopt,
                    rng() % 3 ? std::nullopt : std::optional<std::string>(random_text(rng, 4)),
                    fmt::format("0.{}", rng() % 24)};
      const auto at = static_cast<uint32_t>(k);
      sheet.cells.try_emplace(Address{at / 7, at % 7}, std::move(cell));
    }
    for (uint32_t column = 0; column < count % 5; ++column) {
      sheet.widths[column * 3] = 32.5f + static_cast<float>(rng() % 900) / 8;
    }
  }
  return out;
}

// However the lines are cut into pieces, and whatever the threads, the text is the one a single
// walk of the sheets writes, and has room for the save's line feed.
TEST(SheetSource, PiecesJoinIntoTheTextOfOneWalk) {
  struct Case {
    std::string_view name;
    std::initializer_list<size_t> cells;
  };
  const Case kCases[] = {
      {"no sheet", {}},
      {"one empty sheet", {0}},
      {"empty sheets", {0, 0, 0, 0, 0}},
      {"one cell", {1}},
      {"one large sheet", {9000}},
      {"sizes far apart", {3, 0, 2500, 1, 0, 7000, 40, 1}},
      {"many small sheets", {2, 5, 1, 3, 8, 2, 2, 9, 1, 4, 6, 3, 0, 2, 5, 1}},
  };
  const size_t kGrains[] = {1, 2, 3, 7, 100, 1024, 5000};
  std::mt19937 rng(7);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<Sheet> sheets = sheets_of(rng, c.cells);
    const std::string one = engine::internal::sheet_source_in_pieces(sheets, "b&<.xlsx", SIZE_MAX);
    if (sheets.empty()) {
      EXPECT_EQ(one, "<workbook original=\"b&amp;&lt;.xlsx\">\n</workbook>");
    } else {
      auto parsed = read_text(one);
      ASSERT_THAT(parsed, IsOk());
      ASSERT_EQ(parsed->size(), sheets.size());
      for (size_t i = 0; i < sheets.size(); ++i) {
        // Not the cells themselves: control characters and stray bytes read back as U+FFFD.
        EXPECT_EQ(parsed->at(i).cells.size(), sheets[i].cells.size());
        EXPECT_EQ(parsed->at(i).widths, sheets[i].widths);
      }
    }
    for (const size_t grain : kGrains) {
      SCOPED_TRACE(grain);
      const std::string pieces =
          engine::internal::sheet_source_in_pieces(sheets, "b&<.xlsx", grain);
      EXPECT_EQ(pieces.size(), one.size());
      EXPECT_TRUE(pieces == one);  // not printed: megabytes
    }
    const std::string whole = source(sheets, "b&<.xlsx");
    EXPECT_TRUE(whole == one);
    EXPECT_GT(whole.capacity(), whole.size());
    EXPECT_TRUE(source(sheets, std::nullopt) ==
                engine::internal::sheet_source_in_pieces(sheets, std::nullopt, SIZE_MAX));
  }
}

// The measure counts the address without writing it: letters and digits on each side of a
// new one, past the grid too, where the text form is the longest.
TEST(SheetSource, CellMeasureCountsEveryAddressLength) {
  const uint32_t columns[] = {0, 25, 26, 701, 702, 18277, 18278, 16383, UINT32_MAX};
  const uint32_t rows[] = {0, 8, 9, 98, 99, 999'999, 1'048'575, 999'999'999, UINT32_MAX};
  Cell cell;
  cell.source = "1";
  Sheet sheet;
  sheet.id = "s";
  sheet.name = "S";
  const size_t without = source(std::span(&sheet, 1), std::nullopt).size();
  CellBytes measure;
  for (uint32_t column : columns) {
    for (uint32_t row : rows) {
      const Address at{row, column};
      SCOPED_TRACE(to_string(at));
      sheet.cells = {{at, cell}};
      const std::string text = source(std::span(&sheet, 1), std::nullopt);
      EXPECT_EQ(measure.of(at, cell), text.size() - without);
      EXPECT_NE(text.find("address=\"" + to_string(at) + "\""), std::string::npos);
    }
  }
}

}  // namespace sheet_source_test_local
}  // namespace
}  // namespace tessavant::engine::sheet
