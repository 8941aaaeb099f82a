#include "engine/sheet_input.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>

#include "engine/deck.h"
#include "engine/document.h"
#include "engine/sheet.h"
#include "engine/tests/corpus.h"
#include "engine/tests/sheet_fixtures.h"
#include "quom-internal/txn/transaction.h"

namespace tessavant::engine::sheet {
namespace {
namespace sheet_input_test_local {

using Ordered = nlohmann::ordered_json;

std::string corpus_file(const std::string& name) {
  std::string text = corpus::file(name);
  EXPECT_FALSE(text.empty()) << name;
  return text;
}

quom::Result<ComputedValues, JsonError> read_text(std::string_view text) {
  return values_from_json(Ordered::parse(text));
}

TEST(SheetInput, ANewWorkbookHasOneEmptySheet) {
  const Document d = Document::new_(Kind::Sheet);
  const std::vector<Sheet> book = read(d.doc());
  ASSERT_EQ(book.size(), 1u);
  EXPECT_EQ(book[0].id, deck::creation_id(book[0].map.id()));
  EXPECT_EQ(input(d.doc()).dump(),
            R"({"sheets":[{"cells":{},"id":")" + book[0].id + R"(","name":"Sheet1"}]})");
  EXPECT_EQ(input(Document::new_(Kind::Doc).doc()).dump(), R"({"sheets":[]})");
}

TEST(SheetInput, CellsComeInByteOrderWithEveryMember) {
  const Document d = Document::new_(Kind::Sheet);
  const Sheet s = read(d.doc())[0];
  Cell filled;
  filled.style.fill = "#ff0000";
  Cell typed;
  typed.source = "=A2";
  typed.office_formula = true;
  typed.style.italic = true;
  typed.style.color = "#00ff00";
  typed.style.number_format = "0%";
  ASSERT_TRUE(set(s.map, 1, 0, filled).ok());  // A2
  ASSERT_TRUE(set(s.map, 9, 0, typed).ok());   // A10
  ASSERT_TRUE(s.map.insert("id", "sales").ok());
  const std::string a2 =
      R"({"officeFormula":false,"source":"","style":{"bold":false,"color":null,"fill":"#ff0000",)"
      R"("italic":false,"numberFormat":""},"text":false})";
  const std::string a10 =
      R"({"officeFormula":true,"source":"=A2","style":{"bold":false,"color":"#00ff00","fill":null,)"
      R"("italic":true,"numberFormat":"0%"},"text":false})";
  EXPECT_EQ(input(d.doc()).dump(), R"({"sheets":[{"cells":{"A10":)" + a10 + R"(,"A2":)" + a2 +
                                       R"(},"id":"sales","name":"Sheet1"}]})");

  // A cell known only by a field the model does not know is there, with every default.
  ASSERT_TRUE(child(s.map, "cells")->insert("B1:future", true).ok());
  EXPECT_EQ(input(d.doc())["sheets"][0]["cells"]["B1"].dump(),
            R"({"officeFormula":false,"source":"","style":{"bold":false,"color":null,"fill":null,)"
            R"("italic":false,"numberFormat":""},"text":false})");
}

TEST(SheetValues, ReadsBothValueFormsAndRefusesOtherShapes) {
  struct Case {
    std::string_view json;
    std::optional<Value> want;  // of s1's A1
    std::string_view refusal;
  };
  const Case cases[] = {
      {R"({"s1":{"A1":{"value":3}}})", Value{3, std::nullopt}, ""},
      {R"({"s1":{"A1":{"value":null,"error":"#REF!"}}})", Value{nullptr, "#REF!"}, ""},
      {R"({"s1":{"A1":{"value":1,"error":null}}})", Value{1, std::nullopt}, ""},
      {R"({"s1":{"A1":[1,"#X"]}})", Value{1, "#X"}, ""},
      {R"({"s1":{"A1":[{"b":1,"a":[2]}]}})", Value{{{"a", {2}}, {"b", 1}}, std::nullopt}, ""},
      {R"({"s1":{"A1":["x",null]}})", Value{"x", std::nullopt}, ""},
      {R"({"s1":{"A1":{"value":1,"size":2}}})", Value{1, std::nullopt}, ""},
      {R"({"s1":{"A1":{"error":"#N/A"}}})", std::nullopt, "missing field `value`"},
      {R"({"s1":[]})", std::nullopt, "invalid type: sequence, expected a map"},
      {R"([])", std::nullopt, "invalid type: sequence, expected a map"},
      {R"("s1")", std::nullopt, "invalid type: string \"s1\", expected a map"},
      {R"({"s1":{"A1":5}})", std::nullopt, "invalid type: integer `5`, expected struct Value"},
      {R"({"s1":{"A1":null}})", std::nullopt, "invalid type: null, expected struct Value"},
      {R"({"s1":{"A1":[]}})", std::nullopt,
       "invalid length 0, expected struct Value with 2 elements"},
      {R"({"s1":{"A1":[1,"#X",3]}})", std::nullopt,
       "invalid length 3, expected struct Value with 2 elements"},
      {R"({"s1":{"A1":[1,2]}})", std::nullopt, "invalid type: integer `2`, expected a string"},
      {R"({"s1":{"A1":{"value":1,"error":false}}})", std::nullopt,
       "invalid type: boolean `false`, expected a string"},
      // A refusal is of the whole answer, wherever the wrong shape stands.
      {R"({"s0":{"A1":{"value":1}},"s1":{"A1":{"value":1},"B1":7}})", std::nullopt,
       "invalid type: integer `7`, expected struct Value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto read = read_text(c.json);
    if (!c.want) {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().message, c.refusal);
      continue;
    }
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, (ComputedValues{{"s1", {{"A1", *c.want}}}}));
  }
  EXPECT_EQ(read_text("{}").value(), ComputedValues{});
  EXPECT_EQ(read_text(R"({"s1":{}})").value(), (ComputedValues{{"s1", {}}}));
}

// An object with its members as given, repeats included, as the host's JSON reader keeps them.
Ordered members(std::vector<std::pair<std::string, Ordered>> items) {
  Ordered out = Ordered::object();
  for (auto& [key, value] : items) {
    out.get_ref<Ordered::object_t&>().emplace_back(std::move(key), std::move(value));
  }
  return out;
}

TEST(SheetValues, RepeatedMembers) {
  // Of an address or sheet given twice the last holds; a value's own field given twice is refused.
  const Ordered one = members({{"value", 1}});
  const Ordered two = members({{"value", 2}});
  EXPECT_EQ(values_from_json(members({{"s1", members({{"A1", one}, {"A1", two}})}})).value(),
            (ComputedValues{{"s1", {{"A1", Value{2, std::nullopt}}}}}));
  EXPECT_EQ(
      values_from_json(members({{"s1", members({{"A1", one}})}, {"s1", members({})}})).value(),
      (ComputedValues{{"s1", {}}}));
  EXPECT_EQ(values_from_json(
                members({{"s1", members({{"A1", members({{"n", 1}, {"n", 2}, {"value", 3}})}})}}))
                .value(),
            (ComputedValues{{"s1", {{"A1", Value{3, std::nullopt}}}}}));
  for (const char* field : {"value", "error"}) {
    SCOPED_TRACE(field);
    const Ordered twice = members({{"value", nullptr}, {field, nullptr}, {"error", nullptr}});
    const auto read = values_from_json(members({{"s1", members({{"A1", twice}})}}));
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message, std::string("duplicate field `") + field + "`");
  }
}

// JSON text cannot hold them (its reader refuses "1e400"), but a value built in memory can.
TEST(SheetValues, NumbersThatAreNotFiniteAreRefused) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<Ordered, std::string_view> cases[] = {
      {members({{"value", inf}}), "floating point `inf`"},
      {Ordered::array({Ordered::array({1, members({{"x", -inf}})})}), "floating point `-inf`"},
      {members({{"value", std::nan("")}}), "floating point `nan`"},
  };
  for (const auto& [value, shown] : cases) {
    SCOPED_TRACE(shown);
    const auto read = values_from_json(members({{"s1", members({{"A1", value}})}}));
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().message,
              "invalid value: " + std::string(shown) + ", expected a finite number");
  }
}

TEST(SheetValues, WriteBothMembersAndFindCellsByTheirExactAddress) {
  const ComputedValues values =
      read_text(R"({"s1":{"A1":{"value":3},"a1":{"value":4},"B1":[null,"#REF!"]},"s2":{}})")
          .value();
  EXPECT_EQ(values_to_json(values).dump(),
            R"({"s1":{"A1":{"error":null,"value":3},"B1":{"error":"#REF!","value":null},)"
            R"("a1":{"error":null,"value":4}},"s2":{}})");
  EXPECT_EQ(read_text(values_to_json(values).dump()).value(), values);

  Cell cell;
  cell.source = "=1+2";
  cell.style.number_format = "0.00";
  EXPECT_EQ(display(cell, computed_value(values, "s1", Address{0, 0})), "3.00");
  EXPECT_EQ(display(cell, computed_value(values, "s1", Address{0, 1})), "#REF!");
  EXPECT_EQ(display(cell, computed_value(values, "s2", Address{0, 0})), "=1+2");
  EXPECT_EQ(display(cell, computed_value(values, "s3", Address{0, 0})), "=1+2");
  EXPECT_EQ(computed_value(values, "s1", Address{1, 0}), nullptr);
  EXPECT_EQ(computed_value(values, "S1", Address{0, 0}), nullptr);
}

// The household budget typed into a workbook gives the formula input as written by hand; the
// answer for it, read and written again, is the same map, and every cell then shows its text.
TEST(SheetInput, TheBudgetWorkbookGivesItsFixture) {
  quom::QuomDoc doc;
  doc.inner()->peer->store(1);
  doc.start_auto_commit();
  const quom::api::QuomMap first =
      insert(quom::api::QuomMovableList(*doc.try_get_movable_list("sheets")), 0, "Budget").value();
  const std::vector<sheet_fixtures::FixtureCell> household = sheet_fixtures::budget();
  sheet_fixtures::write_fixture(first, household);
  EXPECT_EQ(input(doc).dump(2) + "\n", corpus_file("budget-input.json"));

  const std::string answer = corpus_file("budget-values.json");
  const auto values = read_text(answer);
  ASSERT_TRUE(values.ok()) << values.error();
  nlohmann::json written = nlohmann::json::parse(answer);
  for (auto& [id, cells] : written.items()) {
    for (auto& [address, value] : cells.items()) value["error"] = nullptr;
  }
  EXPECT_EQ(values_to_json(*values), written);
  EXPECT_EQ(values_from_json(Ordered::parse(values_to_json(*values).dump())).value(), *values);

  const Sheet s = read(doc)[0];
  ASSERT_EQ(s.cells.size(), household.size());
  for (const sheet_fixtures::FixtureCell& f : household) {
    SCOPED_TRACE(f.address);
    const Address at = *Address::parse(f.address);
    EXPECT_EQ(display(s.cells.at(at), computed_value(*values, s.id, at)), f.shows);
  }
}

}  // namespace sheet_input_test_local
}  // namespace
}  // namespace tessavant::engine::sheet
