#include "main/accessibility/act.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "main/tests/ax_machine.h"

namespace tessavant::computer_use {
namespace {
namespace act_test_local {

using nlohmann::json;
using testing::AxMachine;
using testing::notes;
using testing::selection;

constexpr const char* kRef = "412/w8131.0";

json perform(std::string_view action, std::string_view path = "w8131.0") {
  return {{"what", "perform"}, {"pid", 412}, {"path", path}, {"action", action}};
}

json set(std::string_view attribute, json value, std::string_view path = "w8131.0") {
  return {
      {"what", "set"}, {"pid", 412}, {"path", path}, {"attribute", attribute}, {"value", value}};
}

json range(int64_t location, int64_t length) {
  return {{"location", location}, {"length", length}};
}

// Notes with window 8131, whose element 0 is `element`, and Finder (100) in front.
json desktop(const json& element, json window = json::object()) {
  window["children"] = {element};
  json fixture = notes(window);
  fixture["apps"].push_back({{"pid", 100}, {"name", "Finder"}});
  fixture["frontmost"] = 100;
  return fixture;
}

const json kButton = {{"role", "AXButton"}, {"title", "Save"}, {"actions", {"AXPress"}}};
const json kField = {{"role", "AXTextField"},
                     {"value", "abab"},
                     {"settable", {"AXValue", "AXSelectedTextRange", "AXFocused"}}};

struct Case {
  std::string_view name;
  json element;
  Action action;
  std::string error;          // empty: it succeeds
  std::vector<json> changes;  // what the journal records
};

void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AxMachine machine(desktop(c.element));
    Action action = c.action;
    if (action.ref.empty()) action.ref = kRef;
    const auto done = act(machine.ax, machine.workspace, action);
    if (c.error.empty()) {
      EXPECT_TRUE(done.ok()) << done.error();
    } else {
      ASSERT_FALSE(done.ok());
      EXPECT_EQ(done.error().message, c.error);
    }
    EXPECT_EQ(machine.journal(), c.changes);
  }
}

TEST(Act, TheElementMustBeTheOneTheAgentSaw) {
  const json invoices_row = {
      {"role", "AXRow"},
      {"title", ""},
      {"settable", {"AXSelected"}},
      {"children",
       {{{"role", "AXCell"}, {"children", {{{"role", "AXStaticText"}, {"value", "Invoices"}}}}}}}};
  run({
      {"a role that changed",
       kButton,
       {.action = "press", .role = "link"},
       "The element 412/w8131.0 is now a button, not a link; find it again.",
       {}},
      {"a name that changed",
       kButton,
       {.action = "press", .name = "Open"},
       "The element 412/w8131.0 is now button \"Save\", not \"Open\"; find it again.",
       {}},
      {"role and name as seen",
       kButton,
       {.action = "press", .role = "button", .name = "Save"},
       "",
       {perform("AXPress")}},
      {"names compare in one normal form",
       {{"role", "AXButton"}, {"title", "Caf\xC3\xA9"}, {"actions", {"AXPress"}}},
       {.action = "press", .name = "Cafe\xCC\x81"},
       "",
       {perform("AXPress")}},
      {"an empty name is not compared",
       kButton,
       {.action = "press", .name = ""},
       "",
       {perform("AXPress")}},
      {"a row named by its text",
       invoices_row,
       {.action = "press", .role = "row", .name = "Invoices"},
       "",
       {set("AXSelected", true)}},
      {"a row named otherwise",
       invoices_row,
       {.action = "press", .name = "Bills"},
       "The element 412/w8131.0 is now row \"Invoices\", not \"Bills\"; find it again.",
       {}},
      {"no role and no name: whatever the ref reaches",
       kField,
       {.action = "setValue", .value = "x"},
       "",
       {set("AXValue", "x")}},
  });
}

TEST(Act, Press) {
  run({
      {"AXPress when offered",
       {{"role", "AXButton"}, {"actions", {"AXPick", "AXPress"}}},
       {.action = "press"},
       "",
       {perform("AXPress")}},
      {"AXPick without AXPress",
       {{"role", "AXMenuItem"}, {"actions", {"AXPick"}}},
       {.action = "press"},
       "",
       {perform("AXPick")}},
      {"a row without either is selected",
       {{"role", "AXRow"}, {"actions", {"AXShowMenu"}}, {"settable", {"AXSelected"}}},
       {.action = "press"},
       "",
       {set("AXSelected", true)}},
      {"only AXShowMenu",
       {{"role", "AXButton"}, {"actions", {"AXShowMenu"}}},
       {.action = "press"},
       "The button 412/w8131.0 cannot be pressed (it offers AXShowMenu); click() it instead.",
       {}},
      {"nothing",
       {{"role", "AXButton"}},
       {.action = "press"},
       "The button 412/w8131.0 cannot be pressed (it offers nothing); click() it instead.",
       {}},
      {"two others",
       {{"role", "AXButton"}, {"actions", {"AXShowMenu", "AXRaise"}}},
       {.action = "press"},
       "The button 412/w8131.0 cannot be pressed (it offers AXShowMenu, AXRaise); click() it "
       "instead.",
       {}},
      {"a refused press",
       {{"role", "AXButton"}, {"actions", {"AXPress"}}, {"results", {{"AXPress", -25204}}}},
       {.action = "press"},
       "Could not press 412/w8131.0: the application did not answer.",
       {perform("AXPress")}},
      {"a refused press of a disabled button says why",
       {{"role", "AXButton"},
        {"enabled", false},
        {"actions", {"AXPress"}},
        {"results", {{"AXPress", -25200}}}},
       {.action = "press"},
       "Could not press 412/w8131.0: the element is disabled.",
       {perform("AXPress")}},
      {"a disabled button that does not answer",
       {{"role", "AXButton"},
        {"enabled", false},
        {"actions", {"AXPress"}},
        {"results", {{"AXPress", -25204}}}},
       {.action = "press"},
       "Could not press 412/w8131.0: the application did not answer.",
       {perform("AXPress")}},
      {"a refused value of a disabled field",
       {{"role", "AXTextField"},
        {"enabled", false},
        {"settable", {"AXValue"}},
        {"errors", {{"AXValue", -25212}}}},
       {.action = "setValue", .value = "x"},
       "Could not set the value of 412/w8131.0: the element is disabled.",
       {}},
      {"a refused selection",
       {{"role", "AXRow"}, {"settable", {"AXSelected"}}, {"errors", {{"AXSelected", -25202}}}},
       {.action = "press"},
       "Could not select 412/w8131.0: the element is gone; find it again.",
       {}},
  });
}

TEST(Act, FocusAndSetValue) {
  run({
      {"a text field is focused", kField, {.action = "focus"}, "", {set("AXFocused", true)}},
      {"a refused focus",
       {{"role", "AXTextField"}, {"settable", {"AXFocused"}}, {"errors", {{"AXFocused", -25200}}}},
       {.action = "focus"},
       "Could not focus 412/w8131.0 (accessibility error -25200).",
       {}},
      {"a value", kField, {.action = "setValue", .value = "hello"}, "", {set("AXValue", "hello")}},
      {"no value empties the field", kField, {.action = "setValue"}, "", {set("AXValue", "")}},
      {"a value that is not taken",
       {{"role", "AXTextField"}, {"value", "abab"}},
       {.action = "setValue", .value = "x"},
       "The textfield 412/w8131.0 does not take a value; focus() or click() it and type().",
       {}},
      {"a refused value",
       {{"role", "AXTextField"}, {"settable", {"AXValue"}}, {"errors", {{"AXValue", -25212}}}},
       {.action = "setValue", .value = "x"},
       "Could not set the value of 412/w8131.0 (accessibility error -25212).",
       {}},
  });
}

TEST(Act, FocusOnAWindowBringsItsApplicationToTheFront) {
  AxMachine machine(desktop(
      kButton,
      {{"actions", {"AXRaise"}}, {"settable", {"AXMain"}}, {"results", {{"AXRaise", -25200}}}}));
  const auto done = act(machine.ax, machine.workspace, {.ref = "412/w8131", .action = "focus"});
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(machine.journal(), (std::vector<json>{perform("AXRaise", "w8131"),
                                                  set("AXMain", true, "w8131"),
                                                  {{"what", "activate"}, {"pid", 412}}}));
  EXPECT_EQ(machine.workspace.frontmost_application()->pid, 412);

  // The activation reaches the workspace's observers; an application that is not running is not
  // activated.
  std::vector<int32_t> told;
  SimulatedWorkspace observed(machine.desktop, machine.journal_file,
                              [&](int32_t pid) { told.push_back(pid); });
  EXPECT_TRUE(act(machine.ax, observed, {.ref = "412/w8131", .action = "focus"}).ok());
  EXPECT_FALSE(observed.activate(999));
  EXPECT_EQ(told, std::vector<int32_t>{412});

  // Nothing it refuses stops it.
  AxMachine stubborn(desktop(kButton));
  EXPECT_TRUE(act(stubborn.ax, stubborn.workspace, {.ref = "412/w8131", .action = "focus"}).ok());
  EXPECT_EQ(stubborn.journal(), (std::vector<json>{{{"what", "activate"}, {"pid", 412}}}));
}

TEST(Act, Select) {
  const std::string no_text =
      "The textfield 412/w8131.0 has no text to select; click() and drag() over it instead.";
  json number = kField;
  number["value"] = 5;
  json fixed = kField;
  fixed["settable"] = {"AXValue", "AXFocused"};
  json secure = kField;
  secure["subrole"] = "AXSecureTextField";
  json refusing = kField;
  refusing["errors"] = {{"AXSelectedTextRange", -25200}};
  run({
      {"no selection", kField, {.action = "select"}, "select names the text to select.", {}},
      {"a value that is not text",
       number,
       {.action = "select", .selection = selection("5")},
       no_text,
       {}},
      {"a range that cannot be set",
       fixed,
       {.action = "select", .selection = selection("ab")},
       no_text,
       {}},
      {"a secure field is never searched",
       secure,
       {.action = "select", .selection = selection("ab")},
       no_text,
       {}},
      {"twice",
       kField,
       {.action = "select", .selection = selection("ab")},
       "\"ab\" is in the textfield 412/w8131.0 2 times; give prefix or suffix, the text right "
       "before or after it, to say which.",
       {}},
      {"absent",
       kField,
       {.action = "select", .selection = selection("zz")},
       "\"zz\" is not in the textfield 412/w8131.0.",
       {}},
      {"focused, then selected",
       kField,
       {.action = "select", .selection = selection("ab", "ab")},
       "",
       {set("AXFocused", true), set("AXSelectedTextRange", range(2, 2))}},
      {"the caret after",
       kField,
       {.action = "select", .selection = selection("ab", std::nullopt, "ab", "after")},
       "",
       {set("AXFocused", true), set("AXSelectedTextRange", range(2, 0))}},
      {"a refused range leaves the field focused",
       refusing,
       {.action = "select", .selection = selection("ab", std::nullopt, "ab")},
       "Could not select text in 412/w8131.0 (accessibility error -25200).",
       {set("AXFocused", true)}},
  });
}

TEST(Act, ExtraActions) {
  const json window = {{"role", "AXWindow"}, {"actions", {"AXRaise", "AXPress"}}};
  const json menu = {{"role", "AXButton"}, {"actions", {"AXPress", "AXShowMenu"}}};
  run({
      {"raise", window, {.action = "raise"}, "", {perform("AXRaise")}},
      {"in lower case only",
       window,
       {.action = "Raise"},
       "The window 412/w8131.0 cannot Raise; it can raise.",
       {}},
      {"none to offer", kButton, {.action = "zoom"}, "The button 412/w8131.0 cannot zoom.", {}},
      {"an ordinary action by name", menu, {.action = "showmenu"}, "", {perform("AXShowMenu")}},
      {"a refused extra action",
       {{"role", "AXWindow"}, {"actions", {"AXZoom"}}, {"results", {{"AXZoom", -25202}}}},
       {.action = "zoom"},
       "Could not zoom 412/w8131.0: the element is gone; find it again.",
       {perform("AXZoom")}},
  });
}

TEST(Act, Check) {
  EXPECT_TRUE(check(0, "press 412/w8131.0").ok());
  struct Case {
    AxCode code;
    std::string_view phrase;
    std::string_view message;
  };
  const Case cases[] = {
      {-25204, "press 412/w8131.0", "Could not press 412/w8131.0: the application did not answer."},
      {-25202, "press 412/w8131.0",
       "Could not press 412/w8131.0: the element is gone; find it again."},
      {-25200, "press 412/w8131.0", "Could not press 412/w8131.0 (accessibility error -25200)."},
      {7, "raise 412/w8131", "Could not raise 412/w8131 (accessibility error 7)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(check(c.code, c.phrase).error().message, c.message);
  }
}

TEST(Act, TheDesktopChangedSinceTheTree) {
  const json save = kButton;
  const json cancel = {{"role", "AXButton"}, {"title", "Cancel"}, {"actions", {"AXPress"}}};
  AxMachine machine(notes({{"children", {save, cancel}}}));
  const Action press_cancel{.ref = "412/w8131.1", .action = "press", .name = "Cancel"};
  ASSERT_TRUE(act(machine.ax, machine.workspace, press_cancel).ok());

  // A button renamed.
  machine.desktop.with([](Desktop::State& state) {
    state.windows[0].ax->children[1]->attributes["AXTitle"] = std::string("Discard");
  });
  EXPECT_EQ(act(machine.ax, machine.workspace, press_cancel).error().message,
            "The element 412/w8131.1 is now button \"Discard\", not \"Cancel\"; find it again.");
  // A child dropped.
  machine.desktop.with([](Desktop::State& state) { state.windows[0].ax->children.pop_back(); });
  EXPECT_EQ(act(machine.ax, machine.workspace, press_cancel).error().message,
            "The element 412/w8131.1 is gone; find it again.");
  // The window closed.
  machine.desktop.with([](Desktop::State& state) { state.windows.clear(); });
  EXPECT_EQ(
      act(machine.ax, machine.workspace, {.ref = "412/w8131.0", .action = "press"}).error().message,
      "The element 412/w8131.0 is gone; find it again.");
  EXPECT_EQ(machine.journal(), (std::vector<json>{perform("AXPress", "w8131.1")}));
}

}  // namespace act_test_local
}  // namespace
}  // namespace tessavant::computer_use
