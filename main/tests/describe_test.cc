#include "main/accessibility/describe.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "main/tests/ax_machine.h"

namespace tessavant::computer_use {
namespace {
namespace describe_test_local {

using nlohmann::json;
using testing::AxMachine;
using testing::notes;

// The describe keys of `element` (fixture form), the only child of the Notes window; the frame
// keys are left out unless `keep_frame`.
json described(const json& element, bool keep_frame = false) {
  AxMachine machine(notes({{"children", {element}}}));
  json record = to_json(describe(attributes(machine.ax, machine.window_child(0))));
  if (!keep_frame) {
    for (const char* key : {"x", "y", "width", "height"}) {
      EXPECT_EQ(record[key], 0) << key;
      record.erase(key);
    }
  }
  return record;
}

std::string times(std::string_view unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(Describe, Records) {
  struct Case {
    std::string_view name;
    json element;
    json record;
  };
  const std::string e_acute = "e\xCC\x81";
  const Case cases[] = {
      {"a secure text field shows no value",
       {{"role", "AXTextField"}, {"subrole", "AXSecureTextField"}, {"value", "hunter2"}},
       {{"role", "textfield"}, {"name", ""}, {"sensitive", true}}},
      {"a checkbox's number is its state",
       {{"role", "AXCheckBox"}, {"value", 1}},
       {{"role", "checkbox"}, {"name", ""}, {"checked", true}}},
      {"an unchecked radio",
       {{"role", "AXRadioButton"}, {"value", 0}},
       {{"role", "radio"}, {"name", ""}, {"checked", false}}},
      {"a switch's boolean",
       {{"role", "AXCheckBox"}, {"subrole", "AXSwitch"}, {"value", true}},
       {{"role", "switch"}, {"name", ""}, {"checked", true}}},
      {"a tab's fraction counts by its integer value",
       {{"role", "AXRadioButton"}, {"subrole", "AXTabButton"}, {"value", 0.5}},
       {{"role", "tab"}, {"name", ""}, {"checked", false}}},
      {"a checkbox with a text value",
       {{"role", "AXCheckBox"}, {"value", "mixed"}},
       {{"role", "checkbox"}, {"name", ""}, {"value", "mixed"}}},
      {"a slider's number",
       {{"role", "AXSlider"}, {"value", 0.5}},
       {{"role", "slider"}, {"name", ""}, {"value", "0.5"}}},
      {"an integer",
       {{"role", "AXIncrementor"}, {"value", 42}},
       {{"role", "slider"}, {"name", ""}, {"value", "42"}}},
      {"a boolean elsewhere reads as a number",
       {{"role", "AXGroup"}, {"value", false}},
       {{"role", "group"}, {"name", ""}, {"value", "0"}}},
      {"a static text's value is its name",
       {{"role", "AXStaticText"}, {"title", ""}, {"value", "Hello"}},
       {{"role", "text"}, {"name", "Hello"}}},
      {"a titled static text keeps its value",
       {{"role", "AXStaticText"}, {"title", "Total"}, {"value", "12"}},
       {{"role", "text"}, {"name", "Total"}, {"value", "12"}}},
      {"an empty value is left out",
       {{"role", "AXTextField"}, {"value", ""}},
       {{"role", "textfield"}, {"name", ""}}},
      {"a placeholder names an empty field",
       {{"role", "AXTextField"}, {"value", ""}, {"placeholder", "Search"}},
       {{"role", "textfield"}, {"name", "Search"}}},
      {"a title before a placeholder",
       {{"role", "AXTextField"}, {"title", "To"}, {"placeholder", "Search"}},
       {{"role", "textfield"}, {"name", "To"}}},
      {"title and a different description",
       {{"role", "AXButton"}, {"title", "Open"}, {"description", "Opens a file"}},
       {{"role", "button"}, {"name", "Open"}, {"description", "Opens a file"}}},
      {"equal title and description",
       {{"role", "AXButton"}, {"title", "Open"}, {"description", "Open"}},
       {{"role", "button"}, {"name", "Open"}}},
      {"canonically equal title and description",
       {{"role", "AXButton"}, {"title", "Caf\xC3\xA9"}, {"description", "Cafe\xCC\x81"}},
       {{"role", "button"}, {"name", "Caf\xC3\xA9"}}},
      {"a description alone is the name",
       {{"role", "AXButton"}, {"description", "Close"}},
       {{"role", "button"}, {"name", "Close"}}},
      {"texts of another kind are empty",
       {{"role", "AXButton"}, {"title", 5}},
       {{"role", "button"}, {"name", ""}}},
      {"a long title",
       {{"role", "AXButton"}, {"title", times(e_acute, 600)}},
       {{"role", "button"}, {"name", times(e_acute, 500) + "\u2026"}}},
      {"a long description and value",
       {{"role", "AXTextArea"},
        {"title", "Body"},
        {"description", times("d", 501)},
        {"value", times("v", 501)}},
       {{"role", "textarea"},
        {"name", "Body"},
        {"description", times("d", 500) + "\u2026"},
        {"value", times("v", 500) + "\u2026"}}},
      {"a long static text value named",
       {{"role", "AXStaticText"}, {"value", times("t", 700)}},
       {{"role", "text"}, {"name", times("t", 500) + "\u2026"}}},
      {"disabled and focused appear only when so",
       {{"role", "AXButton"}, {"enabled", false}, {"focused", true}},
       {{"role", "button"}, {"name", ""}, {"enabled", false}, {"focused", true}}},
      {"enabled and unfocused",
       {{"role", "AXButton"}, {"enabled", true}, {"focused", false}},
       {{"role", "button"}, {"name", ""}}},
      {"no role", json::object(), {{"role", "unknown"}, {"name", ""}}},
      {"an attribute that fails is left out",
       {{"role", "AXButton"}, {"title", "Save"}, {"errors", {{"AXTitle", -25212}}}},
       {{"role", "button"}, {"name", ""}}},
      {"a request that fails",
       {{"role", "AXButton"}, {"title", "Save"}, {"gone", true}},
       {{"role", "unknown"}, {"name", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(described(c.element), c.record);
  }
}

TEST(Describe, FrameFromPositionAndSize) {
  EXPECT_EQ(described({{"role", "AXButton"},
                       {"frame", {{"x", 330}, {"y", 140.5}, {"width", 60}, {"height", 24}}}},
                      /*keep_frame=*/true),
            json({{"role", "button"},
                  {"name", ""},
                  {"x", 330},
                  {"y", 140.5},
                  {"width", 60},
                  {"height", 24}}));
  Attributes wrong_kinds = {{"AXPosition", AxSize{1, 2}}, {"AXSize", Point{3, 4}}};
  EXPECT_EQ(frame(wrong_kinds), (Rect{0, 0, 0, 0}));
}

TEST(Describe, NumberText) {
  struct Case {
    AxNumber number;
    std::string_view text;
  };
  const Case cases[] = {
      {{int64_t{42}}, "42"},
      {{int64_t{-7}}, "-7"},
      {{0.5}, "0.5"},
      {{0.1}, "0.1"},
      {{2.0}, "2"},
      {{1.0 / 3}, "0.3333333333333333"},
      {{1e21}, "1e+21"},
      {{-0.25}, "-0.25"},
      {{true}, "1"},
      {{false}, "0"},
      {{INT64_MIN}, "-9223372036854775808"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(number_text(c.number), c.text);
  }
}

TEST(Describe, FirstText) {
  const auto text = [](std::string name) {
    return json{{"role", "AXStaticText"}, {"value", std::move(name)}};
  };
  const auto nested = [](json inner, int generations) {
    for (int i = 1; i < generations; ++i) inner = {{"role", "AXGroup"}, {"children", {inner}}};
    return inner;
  };
  const auto after = [](int others, json last) {
    json children = json::array();
    for (int i = 0; i < others; ++i) children.push_back({{"role", "AXImage"}});
    children.push_back(last);
    return children;
  };
  struct Case {
    std::string_view name;
    json children;
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {"six generations down", {nested(text("Deep"), 6)}, "Deep"},
      {"seven are too deep", {nested(text("Deep"), 7)}, std::nullopt},
      {"the twentieth child", after(19, text("Late")), "Late"},
      {"the twenty-first is not read", after(20, text("Late")), std::nullopt},
      {"an empty text does not count", {text(""), text("B")}, "B"},
      {"depth first", {nested(text("A"), 2), text("B")}, "A"},
      {"a titled text", {{{"role", "AXStaticText"}, {"title", "T"}, {"value", "V"}}}, "T"},
      {"no text", {{{"role", "AXButton"}, {"title", "Save"}}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AxMachine machine(notes({{"children", {{{"role", "AXRow"}, {"children", c.children}}}}}));
    EXPECT_EQ(first_text(machine.ax, machine.window_child(0), 0), c.found);
  }
}

TEST(Describe, ExtraActions) {
  EXPECT_EQ(extra({"AXPress", "AXRaise", "AXShowMenu"}), std::vector<std::string>{"raise"});
  EXPECT_EQ(extra({"AXScrollToVisible", "AXZoomWindow", "Custom action", "AXPick", "AXCancel",
                   "AXShowDefaultUI", "AXShowAlternateUI", "AXScrollLeftByPage",
                   "AXScrollRightByPage", "AXScrollUpByPage", "AXScrollDownByPage"}),
            (std::vector<std::string>{"zoomwindow", "cancel"}));
  EXPECT_EQ(extra({}), std::vector<std::string>{});
}

}  // namespace describe_test_local
}  // namespace
}  // namespace tessavant::computer_use
