#include "main/x11/atspi.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "main/accessibility/act.h"
#include "main/accessibility/apps.h"
#include "main/accessibility/tree.h"
#include "main/x11/atspi_roles.h"
#include "main/x11/tests/test_desktop.h"
#include "main/x11/tests/test_programs.h"
#include "main/x11/workspace.h"

namespace tessavant::computer_use {
namespace {
namespace atspi_test_local {

using nlohmann::json;
using x11_test::Child;
using x11_test::DesktopSuite;

class X11AccessibilityTest : public DesktopSuite {
 public:
  static void SetUpTestSuite() {
    DesktopSuite::SetUpTestSuite();
    if (std::getenv("DISPLAY") == nullptr) return;
    probe_ = Child::start({"/usr/bin/python3", x11_test::gtk_probe_program()}).release();
    while (auto line = probe_->read_line(std::chrono::seconds(30))) {
      const json ready = json::parse(*line, nullptr, false);
      if (ready.contains("ready")) {
        probe_window_ = ready["ready"].get<uint32_t>();
        break;
      }
    }
  }
  static void TearDownTestSuite() {
    delete probe_;
    probe_ = nullptr;
    DesktopSuite::TearDownTestSuite();
  }

 protected:
  void SetUp() override {
    DesktopSuite::SetUp();
    if (IsSkipped()) return;
    ASSERT_NE(probe_window_, 0u) << "the probe did not start";
  }

  // The independent reader's elements of the probe.
  static std::vector<json> independent() {
    std::unique_ptr<Child> reader = Child::start(
        {"/usr/bin/python3", x11_test::atspi_reader_program(), std::to_string(probe_->pid())});
    std::vector<json> out;
    while (auto line = reader->read_line(std::chrono::seconds(30)))
      out.push_back(json::parse(*line));
    reader->finish();
    return out;
  }
  // The same walk through the service: role and frame of each element, depth first.
  void walk(const AxElement& element, int depth, std::vector<json>& out) {
    const auto role = ax_.copy(element, "AXRole");
    const auto position = ax_.copy(element, "AXPosition");
    const auto size = ax_.copy(element, "AXSize");
    json entry = {{"depth", depth}, {"role", role.ok() ? std::get<std::string>(*role) : "?"}};
    if (position.ok() && size.ok()) {
      const Point p = std::get<Point>(*position);
      const AxSize s = std::get<AxSize>(*size);
      entry["extents"] = {p.x, p.y, s.width, s.height};
    } else {
      entry["extents"] = nullptr;
    }
    out.push_back(entry);
    const auto children = ax_.copy(element, "AXChildren");
    ASSERT_TRUE(children.ok());
    const auto& list = std::get<std::vector<AxElement>>(*children);
    if (list.size() > 50) return;
    for (const AxElement& child : list) walk(child, depth + 1, out);
  }

  // The probe's next line holding `key` with `value`; false when none comes in 5 s.
  static bool probe_says(const std::string& key, const json& value,
                         std::chrono::milliseconds within = std::chrono::seconds(5)) {
    while (auto line = probe_->read_line(within)) {
      const json said = json::parse(*line, nullptr, false);
      if (said.is_object() && said.contains(key) && said[key] == value) return true;
    }
    return false;
  }
  // The probe's tree element of `role` and `name`.
  std::optional<ElementRecord> element(const std::string& role, const std::string& name) {
    auto tree = computer_use::tree(ax_, workspace_, Target{probe_->pid()}, false, 2000);
    if (!tree.ok()) return std::nullopt;
    for (const ElementRecord& e : tree->elements) {
      if (e.role == role && e.name == name) return e;
    }
    return std::nullopt;
  }
  quom::Result<void, Failure> act_on(const std::string& role, const std::string& name,
                                     const std::string& action,
                                     std::optional<std::string> value = std::nullopt,
                                     std::optional<Selection> selection = std::nullopt) {
    const std::optional<ElementRecord> e = element(role, name);
    if (!e) {
      std::string roles;
      auto tree = computer_use::tree(ax_, workspace_, Target{probe_->pid()}, false, 2000);
      for (const ElementRecord& r : tree->elements) roles += r.role + ":" + r.name + " ";
      return quom::err(Failure{"no " + role + " " + name + " in " + roles});
    }
    return act(ax_, workspace_, {*e->ref, action, role, name, value, selection});
  }

  static inline Child* probe_ = nullptr;
  static inline uint32_t probe_window_ = 0;
  X11Connection display_;
  X11Accessibility ax_{display_};
  X11Workspace workspace_;
};

TEST_F(X11AccessibilityTest, ElementsAreTheBusReadersWithTheRoleTable) {
  std::vector<json> expected;
  for (const json& e : independent()) {
    const PlatformRole role = platform_role(
        e["role"].get<uint32_t>(), {e["editable"].get<bool>(), e["multi_line"].get<bool>(), false});
    expected.push_back({{"depth", e["depth"]}, {"role", role.role}, {"extents", e["extents"]}});
  }
  ASSERT_GT(expected.size(), 8u);
  std::vector<json> got;
  const AxElement app = ax_.application(probe_->pid());
  const auto windows = ax_.copy(app, "AXWindows");
  ASSERT_TRUE(windows.ok());
  for (const AxElement& window : std::get<std::vector<AxElement>>(*windows)) walk(window, 0, got);
  EXPECT_EQ(got, expected);
}

TEST_F(X11AccessibilityTest, TheTreeNamesTheProbesParts) {
  auto tree = computer_use::tree(ax_, workspace_, Target{probe_->pid()}, false, 2000);
  ASSERT_TRUE(tree.ok()) << tree.error().message;
  ASSERT_FALSE(tree->elements.empty());
  EXPECT_EQ(*tree->elements[0].ref,
            std::to_string(probe_->pid()) + "/w" + std::to_string(probe_window_));
  EXPECT_EQ(tree->elements[0].role, "window");
  EXPECT_EQ(tree->elements[0].name, "Probe");
  const auto find = [&](const std::string& role, const std::string& name) -> const ElementRecord* {
    for (const ElementRecord& e : tree->elements) {
      if (e.role == role && e.name == name) return &e;
    }
    return nullptr;
  };
  const ElementRecord* label = find("text", "Waiting");
  ASSERT_NE(label, nullptr);
  EXPECT_FALSE(label->settable);
  const ElementRecord* button = find("button", "Press me");
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(button->enabled);
  EXPECT_GT(button->frame.width, 0);
  const ElementRecord* entry = find("textfield", "Type here");
  ASSERT_NE(entry, nullptr) << "named by its placeholder";
  EXPECT_TRUE(entry->settable);
  const ElementRecord* check = find("checkbox", "Check me");
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->checked, false);
  // The 200 rows: only those shown are walked.
  size_t rows = 0;
  for (const ElementRecord& e : tree->elements) rows += e.name.starts_with("Row ") ? 1 : 0;
  EXPECT_GT(rows, 3u);
  EXPECT_LT(rows, 60u);

  auto limited = computer_use::tree(ax_, workspace_, Target{probe_->pid()}, false, 1);
  ASSERT_TRUE(limited.ok());
  EXPECT_EQ(limited->elements.size(), 1u);
  EXPECT_TRUE(limited->truncated);
}

TEST_F(X11AccessibilityTest, AppsListTheProbeWithItsWindow) {
  const std::vector<AppRecord> listed = apps(ax_, workspace_);
  const auto probe = std::find_if(listed.begin(), listed.end(),
                                  [](const AppRecord& a) { return a.pid == probe_->pid(); });
  ASSERT_NE(probe, listed.end());
  ASSERT_EQ(probe->windows.size(), 1u);
  EXPECT_EQ(probe->windows[0].title, "Probe");
  EXPECT_GT(probe->windows[0].frame.width, 300);
}

TEST_F(X11AccessibilityTest, AStoppedOrUnknownApplicationAnswersQuickly) {
  EXPECT_EQ(ax_.copy(ax_.application(999999), "AXWindows").error(), kAxInvalidElement);
  ::kill(probe_->pid(), SIGSTOP);
  const auto started = std::chrono::steady_clock::now();
  auto stuck = computer_use::tree(ax_, workspace_, Target{probe_->pid()}, false, 2000);
  const auto took = std::chrono::steady_clock::now() - started;
  ::kill(probe_->pid(), SIGCONT);
  EXPECT_LT(took, std::chrono::seconds(4));
  ASSERT_TRUE(stuck.ok());
  EXPECT_TRUE(stuck->elements.empty());
  auto again = computer_use::tree(ax_, workspace_, Target{probe_->pid()}, false, 2000);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->elements.empty());
}

TEST_F(X11AccessibilityTest, PressesReachTheProbe) {
  const auto press = act_on("button", "Press me", "press");
  ASSERT_TRUE(press.ok()) << press.error().message;
  EXPECT_TRUE(probe_says("pressed", 1));
  for (const bool checked : {true, false}) {
    ASSERT_TRUE(act_on("checkbox", "Check me", "press").ok());
    EXPECT_TRUE(probe_says("checked", checked));
    EXPECT_EQ(element("checkbox", "Check me")->checked, checked);
  }
  const auto label = act_on("text", "pressed", "press");
  ASSERT_FALSE(label.ok());
  EXPECT_NE(label.error().message.find("(it offers nothing)"), std::string::npos)
      << label.error().message;
  // An insensitive button would answer the press with success and do nothing.
  const auto idle = act_on("button", "Not now", "press");
  ASSERT_FALSE(idle.ok());
  EXPECT_FALSE(probe_says("idle", true, std::chrono::milliseconds(500)));
}

TEST_F(X11AccessibilityTest, ValuesAndSelectionsAreSet) {
  ASSERT_TRUE(act_on("textfield", "Type here", "setValue", "set by act").ok());
  EXPECT_TRUE(probe_says("entry", "set by act"));
  // GTK names a slider by the value it shows.
  const auto slide = act_on("slider", "0", "setValue", "42");
  ASSERT_TRUE(slide.ok()) << slide.error().message;
  EXPECT_TRUE(probe_says("slider", 42.0));
  // The label says "Waiting" until the button is first pressed.
  const std::string said = element("text", "Waiting") ? "Waiting" : "pressed";
  const auto label = act_on("text", said, "setValue", "x");
  ASSERT_FALSE(label.ok());
  EXPECT_NE(label.error().message.find("does not take a value"), std::string::npos)
      << label.error().message;

  const std::string text = "h\u00e9llo \U0001F44B w\u00f6rld";
  // Named by its placeholder whatever it holds.
  ASSERT_TRUE(act_on("textfield", "Type here", "setValue", text).ok());
  ASSERT_TRUE(probe_says("entry", text));
  const auto selected = act_on("textfield", "Type here", "select", std::nullopt,
                               Selection{"w\u00f6rld", std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(selected.ok()) << selected.error().message;
  EXPECT_TRUE(probe_says("selection", json::array({8, 13})));
  ASSERT_TRUE(act_on("textfield", "Type here", "setValue", "").ok());
}

TEST_F(X11AccessibilityTest, AStoppedProbeCannotBeActedOn) {
  const std::optional<ElementRecord> button = element("button", "Press me");
  ASSERT_TRUE(button.has_value());
  ::kill(probe_->pid(), SIGSTOP);
  const auto started = std::chrono::steady_clock::now();
  const auto pressed = act(ax_, workspace_, {*button->ref, "press", "button", "Press me"});
  const auto took = std::chrono::steady_clock::now() - started;
  ::kill(probe_->pid(), SIGCONT);
  // Its windows cannot be listed: the ref reaches nothing.
  ASSERT_FALSE(pressed.ok());
  EXPECT_EQ(pressed.error().message, "The element " + *button->ref + " is gone; find it again.");
  EXPECT_LT(took, std::chrono::seconds(3));
}

}  // namespace atspi_test_local
}  // namespace
}  // namespace tessavant::computer_use
