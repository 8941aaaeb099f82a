#include "main/accessibility/tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "main/tests/ax_machine.h"

namespace tessavant::computer_use {
namespace {
namespace tree_test_local {

using nlohmann::json;
using testing::AxMachine;
using ::testing::ElementsAre;
using testing::notes;

json bounds(double x, double y, double width, double height) {
  return {{"x", x}, {"y", y}, {"width", width}, {"height", height}};
}

json window(uint32_t number, json ax = json::object()) {
  return {{"number", number}, {"pid", 412}, {"bounds", bounds(0, 0, 10, 10)}, {"ax", ax}};
}

// Notes (412) with `windows`, back to front, and `app` merged into its entry.
json notes_with(json windows, json app = json::object()) {
  json entry = {{"pid", 412}, {"name", "Notes"}};
  entry.update(app);
  return {{"apps", {entry}}, {"frontmost", 412}, {"windows", windows}};
}

Tree walk(AxMachine& machine, std::optional<Target> target = int32_t{412}, bool menus = false,
          int64_t limit = 2000) {
  auto walked = tree(machine.ax, machine.workspace, target, menus, limit);
  EXPECT_TRUE(walked.ok()) << walked.error();
  return walked.ok() ? std::move(walked).value() : Tree{};
}

std::vector<std::string> refs(const Tree& tree) {
  std::vector<std::string> out;
  for (const ElementRecord& record : tree.elements) out.push_back(record.ref.value_or("-"));
  return out;
}

json children(size_t n, const json& child) {
  return json(std::vector<json>(n, child));
}

TEST(Tree, TheNotesWindow) {
  AxMachine machine(notes({{"children",
                            {{{"role", "AXTextField"},
                              {"value", "abab"},
                              {"frame", bounds(120, 140, 200, 24)},
                              {"settable", {"AXValue"}}},
                             {{"role", "AXButton"},
                              {"title", "Save"},
                              {"actions", {"AXPress"}},
                              {"frame", bounds(330, 140, 60, 24)}}}}}));
  EXPECT_EQ(to_json(walk(machine, "notes")), json::parse(R"({
    "app": {"name": "Notes", "pid": 412}, "truncated": false, "elements": [
      {"role":"window","name":"Notes","x":100,"y":100,"width":400,"height":300,
       "ref":"412/w8131","depth":0,"stable":true},
      {"role":"textfield","name":"","value":"abab","x":120,"y":140,"width":200,"height":24,
       "ref":"412/w8131.0","depth":1,"settable":true},
      {"role":"button","name":"Save","x":330,"y":140,"width":60,"height":24,
       "ref":"412/w8131.1","depth":1}]})"));
}

TEST(Tree, TheLimitCutsTheWalk) {
  const json one_child = {{"children", {{{"role", "AXButton"}}}}};
  struct Case {
    std::string_view name;
    json windows;
    int64_t limit;
    std::vector<std::string> refs;
    bool truncated;
  };
  const Case cases[] = {
      {"limit 1, the window has children", {window(1, one_child)}, 1, {"412/w1"}, true},
      {"limit 1, a second window", {window(2), window(1)}, 1, {"412/w1"}, true},
      {"exactly the limit", {window(1, one_child)}, 2, {"412/w1", "412/w1.0"}, false},
      {"limit 1, one bare window", {window(1)}, 1, {"412/w1"}, false},
      {"limit 0", {window(1)}, 0, {}, true},
      {"a negative limit", {window(1)}, -5, {}, true},
      {"limit 0 and no window with a number", {window(0)}, 0, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AxMachine machine(notes_with(c.windows));
    const Tree walked = walk(machine, int32_t{412}, false, c.limit);
    EXPECT_EQ(refs(walked), c.refs);
    EXPECT_EQ(walked.truncated, c.truncated);
  }
}

TEST(Tree, LongListsWalkOnlyTheirVisibleRows) {
  std::vector<json> rows;
  for (int i = 0; i < 1000; ++i) rows.push_back({{"role", "AXRow"}, {"title", std::to_string(i)}});
  std::vector<json> visible;
  for (int i = 720; i < 740; ++i) visible.push_back(i);
  const json table = {{"role", "AXTable"}, {"children", rows}, {"visibleRows", visible}};
  AxMachine machine(notes({{"children", {table}}}));
  const Tree walked = walk(machine);
  ASSERT_EQ(walked.elements.size(), 22u);
  for (size_t i = 2; i < 22; ++i) {
    EXPECT_EQ(walked.elements[i].role, "row");
    EXPECT_EQ(walked.elements[i].ref, "412/w8131.0." + std::to_string(718 + i));
    EXPECT_EQ(walked.elements[i].depth, 2);
  }
  EXPECT_EQ(walked.elements[16].ref, "412/w8131.0.734");
  EXPECT_EQ(walked.elements[16].name, "734");
}

TEST(Tree, TheVisibleRule) {
  const json cell = {{"role", "AXCell"}};
  const json stranger = {{"role", "AXRow"}};
  struct Case {
    std::string_view name;
    json list;
    std::vector<std::string> refs;  // below the list
  };
  const Case cases[] = {
      {"visible rows in their order, a stranger skipped",
       {{"children", children(51, cell)}, {"visibleRows", {7, stranger, 3}}},
       {"412/w8131.0.7", "412/w8131.0.3"}},
      {"visible children when there are no visible rows",
       {{"children", children(51, cell)}, {"visibleChildren", {50}}},
       {"412/w8131.0.50"}},
      {"visible rows before visible children",
       {{"children", children(51, cell)}, {"visibleRows", {1}}, {"visibleChildren", {2}}},
       {"412/w8131.0.1"}},
      {"an empty visible list walks nothing",
       {{"children", children(51, cell)}, {"visibleRows", json::array()}},
       {}},
      {"exactly 50 children are all walked",
       {{"children", children(50, cell)}, {"visibleRows", {1}}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json list = c.list;
    list["role"] = "AXList";
    AxMachine machine(notes({{"children", {list}}}));
    std::vector<std::string> below = refs(walk(machine));
    below.erase(below.begin(), below.begin() + 2);
    if (c.name.starts_with("exactly")) {
      ASSERT_EQ(below.size(), 50u);
      EXPECT_EQ(below.back(), "412/w8131.0.49");
    } else {
      EXPECT_EQ(below, c.refs);
    }
  }
}

TEST(Tree, NoChildrenBelowDepthForty) {
  json element = {{"role", "AXGroup"}};
  for (int depth = 44; depth > 0; --depth) element = {{"role", "AXGroup"}, {"children", {element}}};
  AxMachine machine(notes({{"children", {element}}}));
  const Tree walked = walk(machine);
  ASSERT_EQ(walked.elements.size(), 41u);
  EXPECT_EQ(walked.elements.back().depth, 40);
  EXPECT_EQ(walked.elements.back().ref->size(), std::string("412/w8131").size() + 2 * 40);
  EXPECT_FALSE(walked.truncated);
}

TEST(Tree, WindowsAndTheMenuBar) {
  const json menubar = {{"role", "AXMenuBar"},
                        {"children", {{{"role", "AXMenuBarItem"}, {"title", "File"}}}}};
  const json windows = {window(3, {{"title", "Back"}}),
                        window(0, {{"children", {{{"role", "AXButton"}}}}}),
                        window(5, {{"answers", false}}), window(6, {{"gone", true}}),
                        window(2, {{"title", "Front"}})};
  {
    SCOPED_TRACE("focused window first, unnumbered ones left out");
    AxMachine machine(notes_with(windows, {{"focusedWindow", 3}, {"menubar", menubar}}));
    const Tree walked = walk(machine, int32_t{412}, /*menus=*/true);
    EXPECT_THAT(refs(walked), ElementsAre("412/w3", "412/w2", "412/m", "412/m.0"));
    EXPECT_TRUE(walked.elements[0].stable);
    EXPECT_TRUE(walked.elements[2].stable);
    EXPECT_EQ(walked.elements[2].role, "menubar");
    EXPECT_EQ(walked.elements[2].depth, 0);
    EXPECT_FALSE(walked.elements[3].stable);
    EXPECT_EQ(walked.elements[3].name, "File");
  }
  {
    SCOPED_TRACE("menus off");
    AxMachine machine(notes_with(windows, {{"menubar", menubar}}));
    EXPECT_THAT(refs(walk(machine)), ElementsAre("412/w2", "412/w3"));
  }
  {
    SCOPED_TRACE("no menu bar");
    AxMachine machine(notes_with(windows));
    EXPECT_THAT(refs(walk(machine, int32_t{412}, true)), ElementsAre("412/w2", "412/w3"));
  }
}

TEST(Tree, RecordsOfTheWalk) {
  const json text = {{"role", "AXStaticText"}, {"value", "Invoices"}};
  AxMachine machine(
      notes({{"children",
              {{{"role", "AXRow"},
                {"title", ""},
                {"children", {{{"role", "AXCell"}, {"children", {text}}}}}},
               {{"role", "AXButton"}, {"children", {{{"role", "AXImage"}}}}},
               {{"role", "AXGroup"}, {"children", {text}}},
               {{"role", "AXSlider"}, {"value", 0.5}, {"settable", {"AXValue"}}},
               {{"role", "AXTextField"}, {"value", "x"}},
               {{"role", "AXButton"}, {"title", "B"}, {"settable", {"AXValue"}}},
               {{"role", "AXWindow"}, {"actions", {"AXPress", "AXRaise", "AXShowMenu"}}}}}}));
  const Tree walked = walk(machine);
  std::vector<json> records;
  for (const ElementRecord& r : walked.elements) {
    json record = to_json(r);
    for (const char* key : {"x", "y", "width", "height", "depth"}) record.erase(key);
    records.push_back(record);
  }
  EXPECT_THAT(
      records,
      ElementsAre(
          json::parse(R"({"role":"window","name":"Notes","ref":"412/w8131","stable":true})"),
          json::parse(R"({"role":"row","name":"Invoices","ref":"412/w8131.0"})"),
          json::parse(R"({"role":"cell","name":"Invoices","ref":"412/w8131.0.0"})"),
          json::parse(R"({"role":"text","name":"Invoices","ref":"412/w8131.0.0.0"})"),
          json::parse(R"({"role":"button","name":"","ref":"412/w8131.1"})"),
          json::parse(R"({"role":"image","name":"","ref":"412/w8131.1.0"})"),
          json::parse(R"({"role":"group","name":"","ref":"412/w8131.2"})"),
          json::parse(R"({"role":"text","name":"Invoices","ref":"412/w8131.2.0"})"),
          json::parse(
              R"({"role":"slider","name":"","value":"0.5","ref":"412/w8131.3","settable":true})"),
          json::parse(R"({"role":"textfield","name":"","value":"x","ref":"412/w8131.4"})"),
          json::parse(R"({"role":"button","name":"B","ref":"412/w8131.5"})"),
          json::parse(R"({"role":"window","name":"","ref":"412/w8131.6","actions":["raise"]})")));
}

TEST(Tree, AnElementThatDoesNotAnswer) {
  AxMachine machine(
      notes({{"children",
              {{{"role", "AXGroup"}, {"answers", false}, {"children", {{{"role", "AXButton"}}}}},
               {{"role", "AXButton"}, {"title", "Next"}}}}}));
  const Tree walked = walk(machine);
  EXPECT_THAT(refs(walked), ElementsAre("412/w8131", "412/w8131.0", "412/w8131.1"));
  EXPECT_EQ(to_json(walked.elements[1]),
            json::parse(R"({"role":"unknown","name":"","x":0,"y":0,"width":0,"height":0,
                            "ref":"412/w8131.0","depth":1})"));
  EXPECT_EQ(walked.elements[2].name, "Next");
  // Its attributes and its actions, each waiting the timeout the walk set.
  EXPECT_EQ(machine.clock.sleeps(), (std::vector<double>{1.5, 1.5}));
}

TEST(Tree, FindingTheApplication) {
  const json apps = json::parse(R"([
    {"pid": 100, "name": "Finder", "bundleIdentifier": "com.example.finder"},
    {"pid": 300, "name": "Tray", "policy": "accessory"},
    {"pid": 412, "name": "Notes", "bundleIdentifier": "com.example.notes"},
    {"pid": 500, "name": "Notes Helper for com.example.mail"},
    {"pid": 600, "name": "Mail", "bundleIdentifier": "com.example.mail"},
    {"pid": 700, "name": "Caf\u00e9"},
    {"pid": 800, "policy": "prohibited", "name": "Zed"},
    {"pid": 900}
  ])");
  struct Case {
    std::string_view name;
    std::optional<Target> target;
    std::variant<int32_t, std::string> found;
  };
  const Case cases[] = {
      {"the front", std::nullopt, int32_t{412}},
      {"by name, in lower case", "notes", int32_t{412}},
      {"by name before a containing one", "NOTES", int32_t{412}},
      {"a bundle identifier before a containing name", "com.example.mail", int32_t{600}},
      {"a contained name", "Helper", int32_t{500}},
      {"canonically equal names", "CAFE\u0301", int32_t{700}},
      {"a pid, any policy", int32_t{300}, int32_t{300}},
      {"an accessory application by name is not found", "Tray",
       "No application named Tray is running. Running: Finder, Notes, Notes Helper for "
       "com.example.mail, Mail, Caf\u00e9."},
      {"no such pid", int32_t{99}, "No application with pid 99 is running."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AxMachine machine({{"apps", apps}, {"frontmost", 412}});
    const auto found = find_application(machine.workspace, c.target);
    if (const int32_t* pid = std::get_if<int32_t>(&c.found)) {
      ASSERT_TRUE(found.ok()) << found.error();
      EXPECT_EQ(found->pid, *pid);
    } else {
      ASSERT_FALSE(found.ok());
      EXPECT_EQ(found.error().message, std::get<std::string>(c.found));
    }
  }

  AxMachine two(json::parse(R"({"apps": [{"pid": 100, "name": "Finder"},
                                          {"pid": 412, "name": "Notes"}]})"));
  EXPECT_EQ(tree(two.ax, two.workspace, std::nullopt, false, 10).error(),
            Failure{"No application is in front."});
  EXPECT_EQ(tree(two.ax, two.workspace, "Zed", false, 10).error(),
            Failure{"No application named Zed is running. Running: Finder, Notes."});
  const Tree finder = walk(two, "finder");
  EXPECT_EQ(finder.app_name, "Finder");
  EXPECT_EQ(finder.pid, 100);
  EXPECT_TRUE(finder.elements.empty());
}

}  // namespace tree_test_local
}  // namespace
}  // namespace tessavant::computer_use
