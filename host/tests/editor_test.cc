#include "host/editor.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host/agent/selection.h"
#include "host/host.h"
#include "host/json_reader.h"

namespace tessavant::host {
namespace {
namespace editor_test_local {

using agent::Selection;

std::optional<Selection> decoded(std::string_view text) {
  auto value = read_json(text);
  EXPECT_TRUE(value.ok()) << text;
  return agent::decode_selection(*value);
}

Selection range(uint64_t from, uint64_t to) {
  Selection s;
  s.from = from;
  s.to = to;
  return s;
}

TEST(SelectionTest, DecodesObjectsAndArrays) {
  Selection full = range(1, 4);
  full.slide = 0;
  full.sheet = 2;
  full.cells.emplace("A1", "B2");
  full.elements = {"cid:3@7:Map"};
  full.text = "abc";
  const struct {
    std::string_view text;
    std::optional<Selection> expected;
  } cases[] = {
      {"{}", Selection{}},
      {R"({"from":1,"to":4,"slide":0,"sheet":2,"cells":["A1","B2"],"elements":["cid:3@7:Map"],
          "text":"abc","other":[1,{"x":2}]})",
       full},
      {R"([1,4,0,2,["A1","B2"],["cid:3@7:Map"],"abc"])", full},
      {R"({"from":null,"to":null,"cells":null,"text":null,"elements":[]})", Selection{}},
      {"[null,null,null,null,null,[],null]", Selection{}},
      // Refused: a member named twice, wrong types, the array form short or long.
      {R"({"from":1,"from":2})", std::nullopt},
      {R"({"elements":[],"elements":[]})", std::nullopt},
      {R"({"cells":["A1","B2","C3"]})", std::nullopt},
      {R"({"cells":["A1"]})", std::nullopt},
      {R"({"cells":["A1",2]})", std::nullopt},
      {R"({"from":-1})", std::nullopt},
      {R"({"to":1.5})", std::nullopt},
      {R"({"slide":"0"})", std::nullopt},
      {R"({"elements":null})", std::nullopt},
      {R"({"elements":[1]})", std::nullopt},
      {R"({"text":5})", std::nullopt},
      {"[1,4,0,2,null,[]]", std::nullopt},
      {"[1,4,0,2,null,[],null,null]", std::nullopt},
      {"5", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded(c.text), c.expected) << c.text;
}

TEST(SelectionTest, JsonFormHasAllSevenKeys) {
  EXPECT_EQ(
      agent::to_json(Selection{}).dump(),
      R"({"cells":null,"elements":[],"from":null,"sheet":null,"slide":null,"text":null,"to":null})");
  Selection s;
  s.from = 2;
  s.cells.emplace("A1", "C3");
  s.text = "";
  EXPECT_EQ(
      agent::to_json(s).dump(),
      R"({"cells":["A1","C3"],"elements":[],"from":2,"sheet":null,"slide":null,"text":"","to":null})");
}

struct OneDocument {
  Host host;
  std::string id;
  OneDocument() {
    auto documents = host.documents();
    id = documents
             ->add(documents->make("/nowhere/a.vdoc", office::Document::new_(office::Kind::Doc),
                                   std::nullopt))
             .id;
  }
  std::optional<Selection> selection() { return (*host.documents()->find(id))->selection; }
};

TEST(EditorTextTest, StoresSelectionsAndAnswersSync) {
  OneDocument d;
  EXPECT_EQ(editor_text(d.host, d.id, R"({"selection":{"from":1,"to":3}})"), std::nullopt);
  const Selection stored = range(1, 3);
  EXPECT_EQ(d.selection(), stored);
  // Frames that leave the stored selection as it was.
  for (std::string_view text :
       {R"({"selection":{"cells":["a","b","c"]}})", R"({"selection":{"to":1,"to":2}})",
        R"({"selection":7,"sync":1})", R"({"other":{"selection":{}}})", "[1]", "{", ""}) {
    EXPECT_EQ(editor_text(d.host, d.id, text), std::nullopt) << text;
    EXPECT_EQ(d.selection(), stored) << text;
  }
  // A selection and a sync in one message: the selection only.
  EXPECT_EQ(editor_text(d.host, d.id, R"({"sync":1,"selection":[2,2,null,null,null,[],null]})"),
            std::nullopt);
  EXPECT_EQ(d.selection(), range(2, 2));
  EXPECT_EQ(editor_text(d.host, d.id, R"({"sync":5})"), R"({"synced":5})");
  EXPECT_EQ(editor_text(d.host, d.id, R"({"sync":{"b":1,"a":[{"d":null,"c":"é"}]}})"),
            R"({"synced":{"a":[{"c":"é","d":null}],"b":1}})");
  // A document that is not open drops the selection and still answers a sync.
  EXPECT_EQ(editor_text(d.host, "v9", R"({"selection":{}})"), std::nullopt);
  EXPECT_EQ(editor_text(d.host, "v9", R"({"sync":"x"})"), R"({"synced":"x"})");
}

}  // namespace editor_test_local
}  // namespace
}  // namespace tessavant::host
