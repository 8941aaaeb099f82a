#include "engine/sheet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <random>

#include "engine/deck.h"
#include "engine/sheet_display.h"
#include "quom-internal/encoding/export_mode.h"
#include "quom-internal/quom/commit_options.h"
#include "quom-internal/quom/peer_id.h"
#include "quom-internal/txn/transaction.h"

namespace tessavant::engine::sheet {
namespace {
namespace sheet_test_local {

using quom::QuomValue;
using quom::api::QuomMap;
using quom::api::QuomMovableList;

// A document with auto-commit on, its root "sheets" and one sheet made by insert.
struct Book {
  quom::QuomDoc doc;
  QuomMovableList sheets;
  QuomMap sheet;

  Book() : sheets(*doc.try_get_movable_list("sheets")) {
    doc.start_auto_commit();
    sheet = insert(sheets, 0, "Budget").value();
  }

  quom::VersionVector committed_version() const {
    quom::CommitOptions renew;
    renew.immediate_renew = true;
    doc.commit_internal(renew, false);
    return doc.oplog_vv();
  }

  QuomMap cells() const { return *child(sheet, "cells"); }
  QuomMap widths() const { return *child(sheet, "widths"); }

  // The keys stored in a child map, in key order.
  static std::vector<std::string> keys(const QuomMap& map) {
    std::vector<std::string> out;
    map.handler().for_each(
        [&](const std::string& key, const quom::ValueOrHandler&) { out.push_back(key); });
    return out;
  }

  Sheet only() const {
    std::vector<Sheet> book = read(doc);
    EXPECT_EQ(book.size(), 1u);
    return book.at(0);
  }
};

Cell sourced(std::string source) {
  Cell cell;
  cell.source = std::move(source);
  return cell;
}

TEST(SheetAddress, ParsesTheTextForm) {
  struct Case {
    std::string_view text;
    std::optional<Address> want;
  };
  const Case cases[] = {
      {"A1", Address{0, 0}},
      {"a1", Address{0, 0}},
      {"$A$1", Address{0, 0}},
      {"A+1", Address{0, 0}},
      {"$B$7", Address{6, 1}},
      {"B$7$", Address{6, 1}},
      {"XFD1048576", Address{1048575, 16383}},
      {"xfd1", Address{0, 16383}},
      {"XFE1", std::nullopt},
      {"A0", std::nullopt},
      {"A1048577", std::nullopt},
      {"A4294967296", std::nullopt},
      {"AAAAAAAAAAAAAAAAAAAAAAAAA1", std::nullopt},
      {"1", std::nullopt},
      {"A", std::nullopt},
      {"", std::nullopt},
      {"$", std::nullopt},
      {"A+", std::nullopt},
      {"A++1", std::nullopt},
      {" A1", std::nullopt},
      {"A1 ", std::nullopt},
      {"A-1", std::nullopt},
      {"A1.0", std::nullopt},
      {"\xC3\x84"
       "1",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Address::parse(c.text), c.want);
  }
}

TEST(SheetAddress, ColumnNamesParseBack) {
  const std::pair<uint32_t, std::string_view> cases[] = {
      {0, "A"},   {25, "Z"},   {26, "AA"},   {51, "AZ"},
      {52, "BA"}, {701, "ZZ"}, {702, "AAA"}, {16383, "XFD"},
  };
  for (const auto& [column, name] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Address::column_name(column), name);
    EXPECT_EQ(Address::parse(std::string(name) + "1"), (Address{0, column}));
    EXPECT_EQ(to_string(Address{0, column}), std::string(name) + "1");
    EXPECT_EQ(to_string(Address{Address::kRows - 1, column}), std::string(name) + "1048576");
  }
  EXPECT_EQ(to_string(Address{11, 1}), "B12");
  // Past the grid as well: the letters and digits of the largest numbers.
  EXPECT_EQ(to_string(Address{UINT32_MAX, UINT32_MAX}),
            Address::column_name(UINT32_MAX) + "4294967296");
  EXPECT_EQ(to_string(Address{UINT32_MAX, UINT32_MAX}).size(), kMaxAddressText);
  // Rows on each side of a new digit.
  const std::pair<uint32_t, std::string_view> rows[] = {
      {0, "A1"},
      {8, "A9"},
      {9, "A10"},
      {98, "A99"},
      {99, "A100"},
      {999'999, "A1000000"},
      {999'999'999, "A1000000000"},
      {UINT32_MAX - 1, "A4294967295"},
  };
  for (const auto& [row, text] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(to_string(Address{row, 0}), text);
    char buffer[kMaxAddressText];
    EXPECT_EQ(std::string_view(buffer, to_chars(Address{row, 0}, buffer)), text);
  }
  EXPECT_LT((Address{0, 5}), (Address{1, 0}));  // row-major
}

TEST(Sheet, InsertMakesAnEmptyNamedSheet) {
  Book b;
  const Sheet s = b.only();
  EXPECT_EQ(s.map, b.sheet);
  EXPECT_EQ(s.name, "Budget");
  EXPECT_EQ(s.id, deck::creation_id(b.sheet.id()));
  EXPECT_FALSE(b.sheet.get("id"));
  EXPECT_TRUE(s.cells.empty());
  EXPECT_TRUE(s.widths.empty());
  EXPECT_TRUE(child(b.sheet, "cells"));
  EXPECT_TRUE(child(b.sheet, "widths"));
  EXPECT_FALSE(child(b.sheet, "name"));
  EXPECT_FALSE(child(b.sheet, "missing"));
  EXPECT_FALSE(insert(b.sheets, 5, "Beyond").ok());
}

TEST(Sheet, SetStoresOnlyWhatDiffersFromTheDefault) {
  Book b;
  Cell cell = sourced("x");
  cell.style.bold = true;
  ASSERT_TRUE(set(b.sheet, 0, 0, cell).ok());
  EXPECT_EQ(Book::keys(b.cells()), (std::vector<std::string>{"A1:bold", "A1:source"}));
  EXPECT_EQ(b.cells().get("A1:bold"), QuomValue(true));
  EXPECT_EQ(b.cells().get("A1:source"), QuomValue("x"));
  EXPECT_EQ(b.only().cells, (CellMap{{Address{0, 0}, cell}}));

  const quom::VersionVector before = b.committed_version();
  ASSERT_TRUE(set(b.sheet, 0, 0, cell).ok());
  EXPECT_EQ(b.committed_version(), before);

  ASSERT_TRUE(set(b.sheet, 0, 0, Cell{}).ok());
  EXPECT_TRUE(Book::keys(b.cells()).empty());
  EXPECT_NE(b.committed_version(), before);
  EXPECT_TRUE(b.only().cells.empty());
}

TEST(Sheet, EveryFieldRoundTrips) {
  Book b;
  const Cell full{"=SUM(A1:A3)", true, true, {true, true, "#ff0000", "", "0.00%"}};
  ASSERT_TRUE(set(b.sheet, 11, 1, full).ok());
  EXPECT_EQ(Book::keys(b.cells()),
            (std::vector<std::string>{"B12:bold", "B12:color", "B12:fill", "B12:italic",
                                      "B12:numberFormat", "B12:officeFormula", "B12:source",
                                      "B12:text"}));
  // An empty colour is present: stored as "" and read back present.
  EXPECT_EQ(b.cells().get("B12:fill"), QuomValue(""));
  EXPECT_EQ(b.only().cells.at(Address{11, 1}), full);

  Cell empty_colour;
  empty_colour.style.color = "";
  ASSERT_TRUE(set(b.sheet, 0, 0, empty_colour).ok());
  EXPECT_EQ(b.cells().get("A1:color"), QuomValue(""));
  EXPECT_EQ(b.only().cells.at(Address{0, 0}).style.color, std::optional<std::string>(""));
}

TEST(Sheet, ReadSkipsWhatDoesNotFit) {
  Book b;
  const QuomMap cells = b.cells();
  ASSERT_TRUE(cells.insert("A1:underline", true).ok());  // unknown field: an empty cell
  ASSERT_TRUE(cells.insert("B1:bold", 1).ok());          // wrong type: an empty cell
  ASSERT_TRUE(cells.insert("C1:source:x", "y").ok());    // a second ":" is an unknown field
  ASSERT_TRUE(cells.insert("A2", "no colon").ok());
  ASSERT_TRUE(cells.insert("ZZZZ1:source", "outside").ok());
  ASSERT_TRUE(cells.insert("D1:source", "stored").ok());
  ASSERT_TRUE(cells.insert("d1:italic", true).ok());  // the same cell, spelled otherwise
  ASSERT_TRUE(cells.insert("E1:bold", false).ok());
  ASSERT_TRUE(cells.insert_container("F1:source", QuomMap()).ok());
  const QuomMap widths = b.widths();
  for (const auto& [key, value] :
       std::vector<std::pair<std::string, QuomValue>>{{"0", 20.0},
                                                      {"1", 1200.0},
                                                      {"2", int64_t{100}},
                                                      {"3", 32.0},
                                                      {"+4", 1000.0},
                                                      {"16383", 99.5},
                                                      {"16384", 100.0},
                                                      {"x", 100.0},
                                                      {"5", "100"}}) {
    ASSERT_TRUE(widths.insert(key, value).ok());
  }
  ASSERT_TRUE(widths.insert("6", std::numeric_limits<double>::quiet_NaN()).ok());

  const Sheet s = b.only();
  Cell d1 = sourced("stored");
  d1.style.italic = true;
  EXPECT_EQ(s.cells, (CellMap{{Address{0, 0}, Cell{}},
                              {Address{0, 1}, Cell{}},
                              {Address{0, 2}, Cell{}},
                              {Address{0, 3}, d1},
                              {Address{0, 4}, Cell{}}}));
  EXPECT_EQ(s.widths, (std::map<uint32_t, float>{{3, 32.0f}, {4, 1000.0f}, {16383, 99.5f}}));
}

// Keys come in text order ("A10" before "A2"); the cells come back in address order, and of two
// keys naming one field of a cell the later key wins, as when each key is applied in turn.
TEST(Sheet, ReadPutsCellsInAddressOrder) {
  Book b;
  const QuomMap cells = b.cells();
  for (const auto& [key, value] : std::vector<std::pair<std::string, QuomValue>>{
           {"A10:source", "ten"},
           {"A2:source", "two"},
           {"$A$2:source", "dollar"},  // before "A2:source" in key order: "two" wins
           {"B1:source", "b"},
           {"a2:bold", true},
           {"A2:bold", false},  // before "a2:bold": bold wins
           {"A1:color", "#123456"},
           {"A1:fill", "#654321"},
           {"A1:numberFormat", "0%"},
           {"A1:italic", true},
           {"A1:text", true},
           {"A1:officeFormula", true},
           {"$A1:color", ""}}) {
    ASSERT_TRUE(cells.insert(key, value).ok()) << key;
  }
  Cell a1;
  a1.text = a1.office_formula = true;
  a1.style = Style{false, true, "#123456", "#654321", "0%"};
  Cell a2 = sourced("two");
  a2.style.bold = true;
  const Sheet s = b.only();
  EXPECT_EQ(s.cells, (CellMap{{Address{0, 0}, a1},
                              {Address{0, 1}, sourced("b")},
                              {Address{1, 0}, a2},
                              {Address{9, 0}, sourced("ten")}}));
  std::vector<Address> order;
  for (const auto& [at, cell] : s.cells) order.push_back(at);
  EXPECT_EQ(order, (std::vector<Address>{{0, 0}, {0, 1}, {1, 0}, {9, 0}}));
}

// Few and many keys (the read's sort by address takes another path from some thousands of
// cells on), a cell spelled several ways, some spellings longer than any plain address (each
// such key read on its own), rows past 65,535: the cells a reading gives are those of applying
// every key to its cell in turn, in key order.
TEST(Sheet, ReadOfManyKeysAppliesThemInKeyOrder) {
  for (const int keys : {300, 12000}) {
    SCOPED_TRACE(keys);
    Book b;
    const QuomMap cells = b.cells();
    std::mt19937 rng(5);
    auto pick = [&](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); };
    const std::string_view fields[] = {"source", "text", "officeFormula", "bold",     "italic",
                                       "color",  "fill", "numberFormat",  "underline"};
    for (int i = 0; i < keys; ++i) {
      const uint32_t row = pick(3) == 0   ? 65530 + pick(12)
                           : pick(3) == 0 ? 200000 + pick(4)
                                          : pick(40);
      const uint32_t column = pick(keys / 200 + 2);
      std::string name = to_string(Address{row, column});
      if (pick(6) == 0) {
        // Leading zeros and dollars past the length of any plain address: "$$$$$$$$B0000007".
        const size_t letters = to_string(Address{0, column}).size() - 1;
        name = std::string(8 + pick(2), '$') + name.substr(0, letters) +
               std::string(7 + pick(2), '0') + name.substr(letters);
      }
      if (pick(4) == 0) name = "$" + name;
      if (pick(4) == 0) std::transform(name.begin(), name.end(), name.begin(), ::tolower);
      const std::string key = name + ":" + std::string(fields[pick(9)]);
      const QuomValue value = pick(3) == 0   ? QuomValue(pick(2) == 1)
                              : pick(4) == 0 ? QuomValue(int64_t{1})
                                             : QuomValue(std::to_string(i));
      ASSERT_TRUE(cells.insert(key, value).ok()) << key;
    }
    std::map<Address, Cell> model;
    cells.handler().for_each([&](const std::string& key, const quom::ValueOrHandler& entry) {
      const QuomValue* value = entry.as_value();
      ASSERT_NE(value, nullptr);
      const size_t colon = key.find(':');
      const std::optional<Address> at = Address::parse(key.substr(0, colon));
      ASSERT_TRUE(at.has_value()) << key;
      Cell& cell = model[*at];
      const std::string field = key.substr(colon + 1);
      if (const bool* flag = value->get_if<bool>()) {
        if (field == "text") cell.text = *flag;
        if (field == "officeFormula") cell.office_formula = *flag;
        if (field == "bold") cell.style.bold = *flag;
        if (field == "italic") cell.style.italic = *flag;
      } else if (const auto* text = value->get_if<quom::QuomStringValue>()) {
        if (field == "source") cell.source = text->get();
        if (field == "color") cell.style.color = text->get();
        if (field == "fill") cell.style.fill = text->get();
        if (field == "numberFormat") cell.style.number_format = text->get();
      }
    });
    const Sheet s = b.only();
    ASSERT_GT(model.size(), static_cast<size_t>(keys) / 10);
    using Entries = std::vector<std::pair<Address, Cell>>;
    EXPECT_EQ(Entries(s.cells.begin(), s.cells.end()), Entries(model.begin(), model.end()));
  }
}

TEST(Sheet, ReadNamesIdsAndSkipsOtherItems) {
  Book b;
  ASSERT_TRUE(b.sheets.insert(0, "not a sheet").ok());
  const QuomMap bare = b.sheets.insert_container(2, QuomMap()).value();  // no name, no children
  ASSERT_TRUE(b.sheet.insert("id", "budget").ok());
  ASSERT_TRUE(bare.insert("name", 3).ok());
  const std::vector<Sheet> book = read(b.doc);
  ASSERT_EQ(book.size(), 2u);
  EXPECT_EQ(book[0].id, "budget");
  EXPECT_EQ(book[0].name, "Budget");
  EXPECT_EQ(book[1].name, "Sheet");
  EXPECT_EQ(book[1].id, deck::creation_id(bare.id()));
  EXPECT_TRUE(book[1].cells.empty());
  EXPECT_TRUE(book[1].widths.empty());
}

// A remote editor's sheet may lack "cells" or "widths", or hold something else under them.
TEST(Sheet, WritersRepairAMissingOrForeignChild) {
  Book b;
  const QuomMap bare = b.sheets.insert_container(1, QuomMap()).value();
  ASSERT_TRUE(bare.insert("name", "Remote").ok());
  ASSERT_TRUE(set(bare, 0, 0, sourced("1")).ok());
  ASSERT_TRUE(resize(bare, 0, 50).ok());
  EXPECT_EQ(read(b.doc)[1].cells.at(Address{0, 0}).source, "1");
  EXPECT_EQ(read(b.doc)[1].widths, (std::map<uint32_t, float>{{0, 50.0f}}));

  const QuomMap odd = b.sheets.insert_container(2, QuomMap()).value();
  ASSERT_TRUE(odd.insert("cells", "text").ok());
  ASSERT_TRUE(odd.handler().insert_container("widths", quom::TextHandler::new_detached()).ok());
  EXPECT_FALSE(child(odd, "cells"));
  EXPECT_FALSE(child(odd, "widths"));
  ASSERT_TRUE(set(odd, 1, 1, sourced("b")).ok());
  ASSERT_TRUE(resize(odd, 1, 60).ok());
  EXPECT_EQ(read(b.doc)[2].cells.at(Address{1, 1}).source, "b");
  EXPECT_EQ(read(b.doc)[2].widths, (std::map<uint32_t, float>{{1, 60.0f}}));
}

TEST(Sheet, ResizeClampsAndIgnoresWhatCannotBeAWidth) {
  Book b;
  ASSERT_TRUE(resize(b.sheet, 0, 10).ok());
  ASSERT_TRUE(resize(b.sheet, 1, 5000).ok());
  ASSERT_TRUE(resize(b.sheet, 2, 64.5f).ok());
  EXPECT_EQ(b.widths().get("0"), QuomValue(32.0));
  EXPECT_EQ(b.widths().get("1"), QuomValue(1000.0));
  EXPECT_EQ(b.widths().get("2"), QuomValue(64.5));
  const quom::VersionVector before = b.committed_version();
  ASSERT_TRUE(resize(b.sheet, 3, std::numeric_limits<float>::quiet_NaN()).ok());
  ASSERT_TRUE(resize(b.sheet, 3, std::numeric_limits<float>::infinity()).ok());
  ASSERT_TRUE(resize(b.sheet, 3, -std::numeric_limits<float>::infinity()).ok());
  ASSERT_TRUE(resize(b.sheet, 16384, 100).ok());
  ASSERT_TRUE(resize(b.sheet, 2, 64.5f).ok());  // unchanged
  EXPECT_EQ(b.committed_version(), before);
  EXPECT_EQ(b.only().widths, (std::map<uint32_t, float>{{0, 32}, {1, 1000}, {2, 64.5f}}));
}

TEST(SheetDisplay, ShowsTheValueByItsFormat) {
  struct Case {
    std::string_view name;
    std::string source;
    std::string format;
    std::optional<Value> value;
    std::string_view want;
  };
  const Case cases[] = {
      {"no value", "12", "", std::nullopt, "12"},
      {"no value, formula", "=A1*2", "0%", std::nullopt, "=A1*2"},
      {"percent", "", "0%", Value{0.5, {}}, "50%"},
      {"integer", "", "", Value{3, {}}, "3"},
      {"whole float", "", "", Value{3.0, {}}, "3.0"},
      {"error wins", "", "0%", Value{0.5, "#DIV/0!"}, "#DIV/0!"},
      {"error over null", "", "", Value{nullptr, "#REF!"}, "#REF!"},
      {"true", "", "", Value{true, {}}, "true"},
      {"false", "", "0%", Value{false, {}}, "false"},
      {"null", "x", "", Value{nullptr, {}}, ""},
      {"string", "", "0%", Value{"a \"b\"", {}}, "a \"b\""},
      {"array", "", "", Value{nlohmann::json::array({1, "x", nullptr}), {}}, "[1,\"x\",null]"},
      {"object", "", "", Value{nlohmann::json{{"b", 1}, {"a", true}}, {}}, "{\"a\":true,\"b\":1}"},
      {"0%", "", "0%", Value{0.1234, {}}, "12%"},
      {"0.00%", "", "0.00%", Value{0.1234, {}}, "12.34%"},
      {"$0.00", "", "$0.00", Value{0.1234, {}}, "$0.12"},
      {"0.00", "", "0.00", Value{0.1234, {}}, "0.12"},
      {"general float", "", "", Value{0.1234, {}}, "0.1234"},
      {"dollar before sign", "", "$0.00", Value{-1.5, {}}, "$-1.50"},
      {"tie to even", "", "0%", Value{0.125, {}}, "12%"},
      {"tie to even up", "", "0%", Value{0.375, {}}, "38%"},
      {"binary value rounds", "", "0.00", Value{2.675, {}}, "2.67"},  // 2.67499999...
      {"negative zero", "", "0.00", Value{-0.001, {}}, "-0.00"},
      {"integer formatted", "", "$0.00", Value{7, {}}, "$7.00"},
      {"no exponent", "", "0.00", Value{1e21, {}}, "1000000000000000000000.00"},
      {"0.0 falls back", "", "0.0", Value{0.25, {}}, "0.25"},
      {"#,##0 falls back", "", "#,##0", Value{1234, {}}, "1234"},
      {"0.00 % falls back", "", "0.00 %", Value{0.5, {}}, "0.5"},
      {"unsigned", "", "", Value{uint64_t{18446744073709551615u}, {}}, "18446744073709551615"},
      {"large float", "", "", Value{1e300, {}}, "1e+300"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cell cell = sourced(c.source);
    cell.style.number_format = c.format;
    EXPECT_EQ(display(cell, c.value ? &*c.value : nullptr), c.want);
  }
}

// Invalid UTF-8 in a computed array is shown, not refused.
TEST(SheetDisplay, InvalidUtf8InJsonIsReplaced) {
  const Value v{nlohmann::json::array({std::string("a\xFF")}), std::nullopt};
  EXPECT_EQ(display(Cell{}, &v), "[\"a\xEF\xBF\xBD\"]");
}

// Random writes against a map from address to the eight fields: the reading equals the model,
// and rewriting a cell as it is records nothing.
TEST(Sheet, RandomWritesMatchAModel) {
  Book b;
  std::mt19937 rng(88);
  auto pick = [&](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); };
  const std::optional<std::string> colours[] = {std::nullopt, "", "#112233", "#aabbccdd"};
  const std::string texts[] = {"", "1", "=A1+1", "text"};
  const std::string formats[] = {"", "0%", "0.00", "$0.00"};
  CellMap model;
  for (int step = 0; step < 600; ++step) {
    const Address at{pick(4), pick(4)};
    Cell cell;
    if (pick(4) != 0) {
      cell = Cell{
          texts[pick(4)], pick(2) == 1, pick(2) == 1,
          Style{pick(2) == 1, pick(2) == 1, colours[pick(4)], colours[pick(4)], formats[pick(4)]}};
    }
    ASSERT_TRUE(set(b.sheet, at.row, at.column, cell).ok());
    if (cell == Cell{}) {
      model.erase(at);
    } else {
      model[at] = cell;
    }
    if (step % 50 == 0) {
      ASSERT_EQ(b.only().cells, model) << "step " << step;
      const quom::VersionVector before = b.committed_version();
      for (const auto& [address, stored] : model) {
        ASSERT_TRUE(set(b.sheet, address.row, address.column, stored).ok());
      }
      ASSERT_TRUE(set(b.sheet, 9, 9, Cell{}).ok());
      ASSERT_EQ(b.committed_version(), before) << "step " << step;
    }
  }
  EXPECT_EQ(b.only().cells, model);
}

// Every entry of a book's cells map, key and value (a child container as "child").
std::vector<std::string> entries_of(const Book& b) {
  std::vector<std::string> out;
  b.cells().handler().for_each([&](const std::string& key, const quom::ValueOrHandler& entry) {
    out.push_back(key + "=" + (entry.as_value() ? quom::debug_string(*entry.as_value()) : "child"));
  });
  return out;
}

// The operations a book has recorded, committed first.
uint64_t ops_of(const Book& b) {
  uint64_t total = 0;
  for (const auto& [peer, counter] : b.committed_version()) total += counter;
  return total;
}

// `update` over a known cell stores the same entries as `set` and records the same operations.
TEST(Sheet, UpdateWritesWhatSetWrites) {
  Book by_set;
  Book by_update;
  std::mt19937 rng(41);
  auto pick = [&](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); };
  const std::optional<std::string> colours[] = {std::nullopt, "", "#112233"};
  const std::string texts[] = {"", "1", "text"};
  CellMap stored;  // what `read` would give, kept as written
  for (int step = 0; step < 400; ++step) {
    const Address at{pick(3), pick(3)};
    Cell cell;
    if (pick(4) != 0) {
      cell = Cell{
          texts[pick(3)], pick(2) == 1, pick(2) == 1,
          Style{pick(2) == 1, pick(2) == 1, colours[pick(3)], colours[pick(3)], texts[pick(3)]}};
    }
    auto known = stored.find(at);
    const Cell before = known == stored.end() ? Cell{} : known->second;
    ASSERT_TRUE(set(by_set.sheet, at.row, at.column, cell).ok());
    ASSERT_TRUE(update(cells(by_update.sheet).value(), at.row, at.column, before, cell).ok());
    stored[at] = cell;
    if (step % 40 == 0) {
      ASSERT_EQ(entries_of(by_update), entries_of(by_set)) << "step " << step;
      ASSERT_EQ(ops_of(by_update), ops_of(by_set)) << "step " << step;
    }
  }
  EXPECT_EQ(entries_of(by_update), entries_of(by_set));
  EXPECT_EQ(ops_of(by_update), ops_of(by_set));
  EXPECT_EQ(by_update.only().cells, by_set.only().cells);
}

// CellWrites makes, batch by batch, what the same `update` calls make one by one: the same
// history and state (the snapshot bytes), with cells rewritten within a batch and across batches.
// Restyles included, which compare only the style's fields, the rest being the cell's own.
TEST(Sheet, CellWritesMakeWhatUpdateMakes) {
  quom::set_peer_id_source_for_test([] { return quom::PeerID{9}; });
  Book by_update;
  Book by_batch;
  quom::set_peer_id_source_for_test(nullptr);
  std::mt19937 rng(43);
  auto pick = [&](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng); };
  const std::optional<std::string> colours[] = {std::nullopt, "", "#112233"};
  const std::string texts[] = {"", "1", "text", "a longer text"};
  CellMap stored;
  CellWrites writes(cells(by_batch.sheet).value());
  for (int step = 0; step < 600; ++step) {
    const Address at{pick(12), pick(12)};
    Cell cell;
    if (pick(4) != 0) {
      cell = Cell{
          texts[pick(4)], pick(2) == 1, pick(2) == 1,
          Style{pick(2) == 1, pick(2) == 1, colours[pick(3)], colours[pick(3)], texts[pick(3)]}};
    }
    auto known = stored.find(at);
    const Cell before = known == stored.end() ? Cell{} : known->second;
    if (pick(3) == 0) {
      // A new style over what is stored, the rest of the cell unchanged.
      Cell styled = before;
      styled.style = cell.style;
      ASSERT_TRUE(update(by_update.cells(), at.row, at.column, before, styled).ok());
      Cell restyled = before;
      ASSERT_TRUE(writes.restyle(at.row, at.column, restyled, cell.style).ok());
      ASSERT_EQ(restyled, styled);
      stored[at] = styled;
      continue;
    }
    ASSERT_TRUE(update(by_update.cells(), at.row, at.column, before, cell).ok());
    ASSERT_TRUE(writes.update(at.row, at.column, before, cell).ok());
    stored[at] = cell;
    if (pick(50) == 0) {
      ASSERT_TRUE(writes.write().ok());
    }
  }
  ASSERT_TRUE(writes.write().ok());
  (void)by_update.committed_version();
  (void)by_batch.committed_version();
  const auto snapshot = [](const Book& b) {
    const quom::Bytes bytes = b.doc.export_(quom::ExportMode::Snapshot{}).value();
    return std::string(bytes.begin(), bytes.end());
  };
  EXPECT_EQ(entries_of(by_batch), entries_of(by_update));
  EXPECT_TRUE(snapshot(by_batch) == snapshot(by_update));
  EXPECT_EQ(by_batch.only().cells, by_update.only().cells);
}

// `set` over entries read beforehand makes the same writes as `set`, entries that `read` skips
// included: a field of the wrong type, a child container under a field's key, an unknown field.
TEST(Sheet, SetOverReadEntriesWritesWhatSetWrites) {
  Book by_set;
  Book by_entries;
  Cell first = sourced("1");
  first.style.color = "#112233";
  for (Book* b : {&by_set, &by_entries}) {
    ASSERT_TRUE(set(b->sheet, 0, 0, first).ok());
    ASSERT_TRUE(set(b->sheet, 1, 1, sourced("x")).ok());
    ASSERT_TRUE(b->cells().insert("A1:bold", QuomValue("yes")).ok());
    ASSERT_TRUE(b->cells().insert("B2:italic", QuomValue(int64_t{1})).ok());
    ASSERT_TRUE(b->cells().insert_container("A1:fill", QuomMap()).ok());
    ASSERT_TRUE(b->cells().insert("B2:underline", QuomValue(true)).ok());
  }
  ASSERT_EQ(ops_of(by_entries), ops_of(by_set));
  const uint64_t before = ops_of(by_set);

  Cell bold = sourced("1");
  bold.style.bold = true;
  bold.style.fill = "#ffffff";
  const std::pair<Address, Cell> writes[] = {
      {Address{0, 0}, bold},          // over a wrong-typed flag and a child container
      {Address{1, 1}, sourced("x")},  // unchanged fields; the wrong-typed flag goes
      {Address{2, 2}, first},         // a new cell
      {Address{3, 0}, Cell{}},        // nothing stored, nothing written
  };
  const QuomMap cells = by_entries.cells();
  Entries stored;
  cells.handler().for_each([&](const std::string& key, const quom::ValueOrHandler& entry) {
    if (entry.as_value()) stored.emplace(key, *entry.as_value());
  });
  for (const auto& [at, cell] : writes) {
    ASSERT_TRUE(set(by_set.sheet, at.row, at.column, cell).ok());
    ASSERT_TRUE(set(cells, at.row, at.column, cell, stored).ok());
  }
  EXPECT_EQ(entries_of(by_entries), entries_of(by_set));
  EXPECT_EQ(ops_of(by_entries), ops_of(by_set));
  EXPECT_GT(ops_of(by_set), before);
}

// FreshCells, once finished, stores the same entries as `set` and records the same operations,
// whether the addresses come in order, repeat, step back, or the map held something when it was
// opened.
TEST(Sheet, FreshCellsWriteWhatSetWrites) {
  Cell styled = sourced("=A1");
  styled.style.bold = true;
  styled.style.fill = "#FFFF00";
  Cell text = sourced("x");
  text.text = true;
  Cell recoloured = styled;
  recoloured.style.fill = "#00FF00";
  recoloured.style.color = "";
  recoloured.style.number_format = "0%";
  struct Case {
    std::string_view name;
    bool prefilled;
    std::vector<std::pair<Address, Cell>> writes;
  };
  const Case cases[] = {
      {"in order", false, {{{0, 0}, styled}, {{0, 3}, text}, {{1, 0}, Cell{}}, {{2, 1}, styled}}},
      {"a repeat", false, {{{0, 0}, text}, {{0, 1}, styled}, {{0, 1}, sourced("2")}}},
      {"a step back", false, {{{3, 3}, styled}, {{1, 0}, text}, {{3, 3}, sourced("1")}}},
      {"a map not empty", true, {{{0, 0}, sourced("1")}, {{0, 1}, Cell{}}, {{5, 5}, text}}},
      {"style texts changing from cell to cell",
       false,
       {{{0, 0}, styled}, {{0, 1}, recoloured}, {{0, 2}, styled}, {{0, 3}, recoloured}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Book by_set;
    Book by_fresh;
    if (c.prefilled) {
      for (Book* b : {&by_set, &by_fresh}) {
        ASSERT_TRUE(set(b->sheet, 0, 0, text).ok());
        ASSERT_TRUE(set(b->sheet, 0, 1, styled).ok());
      }
    }
    auto fresh = FreshCells::open(by_fresh.sheet);
    ASSERT_TRUE(fresh.ok());
    for (const auto& [at, cell] : c.writes) {
      ASSERT_TRUE(set(by_set.sheet, at.row, at.column, cell).ok());
      ASSERT_TRUE(fresh->set(at.row, at.column, cell).ok());
    }
    ASSERT_TRUE(fresh->finish().ok());
    EXPECT_EQ(entries_of(by_fresh), entries_of(by_set));
    EXPECT_EQ(ops_of(by_fresh), ops_of(by_set));
  }
}

}  // namespace sheet_test_local
}  // namespace
}  // namespace tessavant::engine::sheet
