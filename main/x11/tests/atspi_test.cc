#include "main/x11/atspi.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "main/accessibility/act.h"
#include "main/accessibility/apps.h"
#include "main/accessibility/ref.h"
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

// The service, its element reads counted; at read `kill_at` it kills `victim` and waits until it
// is dead. Elements read together are read so still, those before the kill apart from those
// after it.
class Counting final : public Accessibility {
 public:
  explicit Counting(Accessibility& real, int kill_at = 0, pid_t victim = 0)
      : real_(real), kill_at_(kill_at), victim_(victim) {}
  AxElement application(int32_t pid) override { return real_.application(pid); }
  AxCode set_messaging_timeout(const AxElement& e, double seconds) override {
    return real_.set_messaging_timeout(e, seconds);
  }
  quom::Result<std::vector<AxAnswer>, AxCode> copy_multiple(
      const AxElement& e, const std::vector<std::string>& names) override {
    if (++reads == kill_at_) {
      ::kill(victim_, SIGKILL);
      // A zombie: its connections are closed.
      for (int i = 0; i < 200 && !zombie(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return real_.copy_multiple(e, names);
  }
  std::vector<quom::Result<std::vector<AxAnswer>, AxCode>> copy_multiple_each(
      const std::vector<AxElement>& elements, const std::vector<std::string>& names) override {
    std::vector<quom::Result<std::vector<AxAnswer>, AxCode>> out;
    for (size_t i = 0; i < elements.size();) {
      const size_t before_kill =
          kill_at_ > reads ? static_cast<size_t>(kill_at_ - reads - 1) : elements.size();
      if (before_kill == 0) {
        out.push_back(copy_multiple(elements[i++], names));
        continue;
      }
      const size_t n = std::min(before_kill, elements.size() - i);
      const std::vector<AxElement> part(elements.begin() + static_cast<ptrdiff_t>(i),
                                        elements.begin() + static_cast<ptrdiff_t>(i + n));
      for (auto& answers : real_.copy_multiple_each(part, names)) out.push_back(std::move(answers));
      reads += static_cast<int>(n);
      i += n;
    }
    return out;
  }
  quom::Result<AxValue, AxCode> copy(const AxElement& e, const std::string& name) override {
    return real_.copy(e, name);
  }
  quom::Result<bool, AxCode> is_settable(const AxElement& e, const std::string& name) override {
    return real_.is_settable(e, name);
  }
  quom::Result<std::vector<std::string>, AxCode> action_names(const AxElement& e) override {
    return real_.action_names(e);
  }
  AxCode perform(const AxElement& e, const std::string& action) override {
    return real_.perform(e, action);
  }
  AxCode set(const AxElement& e, const std::string& name, const AxValue& value) override {
    return real_.set(e, name, value);
  }
  quom::Result<uint32_t, AxCode> window_number(const AxElement& e) override {
    return real_.window_number(e);
  }

  int reads = 0;

 private:
  bool zombie() const {
    std::ifstream stat("/proc/" + std::to_string(victim_) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = all.rfind(')');
    return close == std::string::npos || all.substr(close + 2, 1) == "Z";
  }

  Accessibility& real_;
  const int kill_at_;
  const pid_t victim_;
};

class X11AccessibilityTest : public DesktopSuite {
 public:
  static void SetUpTestSuite() {
    DesktopSuite::SetUpTestSuite();
    if (std::getenv("DISPLAY") == nullptr) return;
    probe_ =
        Child::start({"/usr/bin/python3", x11_test::gtk_probe_program(), "--extras"}).release();
    while (probe_window_ == 0 || extras_window_ == 0) {
      const auto line = probe_->read_line(std::chrono::seconds(30));
      if (!line) break;
      const json said = json::parse(*line, nullptr, false);
      if (said.contains("ready")) probe_window_ = said["ready"].get<uint32_t>();
      if (said.contains("extras")) extras_window_ = said["extras"].get<uint32_t>();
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
    ASSERT_NE(extras_window_, 0u) << "the probe's second window did not show";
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
  // The probe's next line holding `key`, any value.
  static bool probe_says_key(const std::string& key) {
    while (auto line = probe_->read_line(std::chrono::seconds(5))) {
      const json said = json::parse(*line, nullptr, false);
      if (said.is_object() && said.contains(key)) return true;
    }
    return false;
  }
  // The probe's tree element of `role` and `name`.
  std::optional<ElementRecord> element(const std::string& role, const std::string& name,
                                       bool menus = false) {
    auto tree = computer_use::tree(ax_, workspace_, Target{probe_->pid()}, menus, 2000);
    if (!tree.ok()) return std::nullopt;
    for (const ElementRecord& e : tree->elements) {
      if (e.role == role && e.name == name) return e;
    }
    return std::nullopt;
  }
  quom::Result<void, Failure> act_on(const std::string& role, const std::string& name,
                                     const std::string& action,
                                     std::optional<std::string> value = std::nullopt,
                                     std::optional<Selection> selection = std::nullopt,
                                     bool menus = false) {
    const std::optional<ElementRecord> e = element(role, name, menus);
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
  static inline uint32_t extras_window_ = 0;
  X11Connection display_;
  X11Accessibility ax_{display_};
  X11Workspace workspace_;
};

TEST_F(X11AccessibilityTest, ElementsAreTheBusReadersWithTheRoleTable) {
  std::vector<json> expected;
  for (const json& e : independent()) {
    const PlatformRole role = platform_role(
        e["role"].get<uint32_t>(), {e["editable"].get<bool>(), e["multi_line"].get<bool>(), false});
    // GTK's frame of what is not on screen (x and y the least integer) is no frame.
    json extents = e["extents"];
    if (extents.is_array() && (extents[0] == INT32_MIN || extents[1] == INT32_MIN))
      extents = nullptr;
    expected.push_back({{"depth", e["depth"]}, {"role", role.role}, {"extents", extents}});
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
  ASSERT_EQ(probe->windows.size(), 2u);
  std::set<std::string> titles;
  for (const WindowRecord& w : probe->windows) {
    titles.insert(w.title);
    EXPECT_GT(w.frame.width, 300) << w.title;
  }
  EXPECT_EQ(titles, (std::set<std::string>{"Probe", "Probe Extras"}));
}

// The tree's records of the second window's widgets, each checked against what the probe made.
TEST_F(X11AccessibilityTest, TheSecondWindowsWidgetsAndItsPlaceInTheTree) {
  auto tree = computer_use::tree(ax_, workspace_, Target{probe_->pid()}, true, 2000);
  ASSERT_TRUE(tree.ok()) << tree.error().message;
  const std::string pid = std::to_string(probe_->pid());
  // The focused window first, then the other; with menus, the menu bar comes last.
  std::vector<std::string> windows;
  for (const ElementRecord& e : tree->elements) {
    if (e.role == "window") windows.push_back(*e.ref);
  }
  EXPECT_EQ(windows, (std::vector<std::string>{pid + "/w" + std::to_string(probe_window_),
                                               pid + "/w" + std::to_string(extras_window_)}));
  const auto find = [&](const std::string& role, const std::string& name) -> const ElementRecord* {
    for (const ElementRecord& e : tree->elements) {
      if (e.role == role && (name.empty() || e.name == name)) return &e;
    }
    return nullptr;
  };
  struct Case {
    std::string role;
    std::string name;
  };
  for (const Case& c : std::vector<Case>{{"button", "Toggle me"},
                                         {"tab", "First"},
                                         {"tab", "Second"},
                                         {"tablist", ""},
                                         {"progress", ""},
                                         // GTK 3 shows a link button as a push button.
                                         {"button", "Visit"},
                                         {"menubar", ""},
                                         {"tree", ""}}) {
    EXPECT_NE(find(c.role, c.name), nullptr) << c.role << " " << c.name;
  }
  const auto secret = std::find_if(tree->elements.begin(), tree->elements.end(),
                                   [](const ElementRecord& e) { return e.sensitive; });
  ASSERT_NE(secret, tree->elements.end()) << "the password entry";
  EXPECT_EQ(secret->role, "textfield");
  EXPECT_FALSE(secret->value.has_value()) << "a secure field's value is never read";
  // The focused window's menu bar, listed last as the application's: ref "PID/m".
  const auto menu_bar = std::find_if(tree->elements.begin(), tree->elements.end(),
                                     [&](const ElementRecord& e) { return e.ref == pid + "/m"; });
  ASSERT_NE(menu_bar, tree->elements.end());
  EXPECT_EQ(menu_bar->role, "menubar");
  EXPECT_TRUE(std::all_of(menu_bar, tree->elements.end(), [&](const ElementRecord& e) {
    return e.ref->starts_with(pid + "/m");
  })) << "the menu bar comes last";
  // The 45 nested boxes: the walk stops at depth 40, short of the label inside them.
  int64_t deepest = 0;
  for (const ElementRecord& e : tree->elements) deepest = std::max(deepest, e.depth.value_or(0));
  EXPECT_EQ(deepest, 40);
  EXPECT_EQ(find("text", "Deep"), nullptr);

  auto without = computer_use::tree(ax_, workspace_, Target{probe_->pid()}, false, 2000);
  ASSERT_TRUE(without.ok());
  for (const ElementRecord& e : without->elements) EXPECT_FALSE(e.ref->starts_with(pid + "/m"));
}

// Only the rows shown of the 1,000 are walked; once the view moves, the walk follows it.
TEST_F(X11AccessibilityTest, ALongTreeViewIsWalkedWhereItShows) {
  const auto items = [&] {
    std::vector<int> out;
    auto tree = computer_use::tree(ax_, workspace_, Target{probe_->pid()}, false, 2000);
    EXPECT_TRUE(tree.ok());
    for (const ElementRecord& e : tree->elements) {
      if (e.name.starts_with("Item ")) out.push_back(std::stoi(e.name.substr(5)));
    }
    return out;
  };
  const std::vector<int> first = items();
  ASSERT_GT(first.size(), 5u);
  EXPECT_LT(first.size(), 60u);
  EXPECT_EQ(first.front(), 0);
  probe_->write("scroll-tree 710\n");
  ASSERT_TRUE(probe_says_key("tree_top"));
  std::vector<int> scrolled;
  for (int i = 0; i < 50 && (scrolled.empty() || scrolled.front() < 700); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    scrolled = items();
  }
  ASSERT_FALSE(scrolled.empty());
  EXPECT_GE(scrolled.front(), 700);
  EXPECT_LT(scrolled.size(), 60u);
  probe_->write("scroll-tree 0\n");
  ASSERT_TRUE(probe_says_key("tree_top"));
  for (int i = 0; i < 50 && items().front() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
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

// Each way of naming the application, and the messages of the names and pids of none.
TEST_F(X11AccessibilityTest, TreesFindTheirApplication) {
  // A desktop entry names the probe by its window class.
  const std::filesystem::path entries =
      std::filesystem::path(g_get_user_data_dir()) / "applications";
  std::filesystem::create_directories(entries);
  const std::filesystem::path entry = entries / "probe-app.desktop";
  {
    std::ofstream out(entry);
    out << "[Desktop Entry]\nType=Application\nName=Probe App\nExec=/bin/true\n"
           "StartupWMClass=Gtk_probe.py\n";
  }
  // A process with only a utility window: reached by its pid, never by a name.
  x11_test::TestWindow accessory =
      x11_test::open_test_window({"--type", "UTILITY", "--title", "Tool"});
  ASSERT_NE(accessory.id, 0u);
  const int32_t probe = probe_->pid();
  struct Case {
    Target target;
    int32_t pid;  // 0: none found
    std::string error;
  };
  const std::vector<Case> cases = {
      {Target{std::string("probe app")}, probe, ""},
      {Target{std::string("probe-app")}, probe, ""},
      {Target{std::string("robe Ap")}, probe, ""},
      {Target{probe}, probe, ""},
      {Target{static_cast<int32_t>(accessory.process->pid())}, accessory.process->pid(), ""},
      {Target{int32_t{999999}}, 0, "No application with pid 999999 is running."},
      {Target{std::string("x11_test_window")}, 0,
       "No application named x11_test_window is running. Running: Probe App."},
      {Target{std::string("Nothing Here")}, 0,
       "No application named Nothing Here is running. Running: Probe App."},
  };
  for (const Case& c : cases) {
    const std::string what = std::holds_alternative<int32_t>(c.target)
                                 ? std::to_string(std::get<int32_t>(c.target))
                                 : std::get<std::string>(c.target);
    // The list of entries is read again once the folder's watch sees the new one.
    auto found = computer_use::tree(ax_, workspace_, c.target, false, 1);
    for (int i = 0; i < 50 && c.pid == probe && !found.ok(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      found = computer_use::tree(ax_, workspace_, c.target, false, 1);
    }
    if (c.pid == 0) {
      ASSERT_FALSE(found.ok()) << what;
      EXPECT_EQ(found.error().message, c.error) << what;
      continue;
    }
    ASSERT_TRUE(found.ok()) << what << ": " << found.error().message;
    EXPECT_EQ(found->pid, c.pid) << what;
    if (c.pid == probe) {
      EXPECT_EQ(found->app_name, "Probe App") << what;
    }
  }
  std::filesystem::remove(entry);
}

// The probe killed while its long tree view is walked: the walk keeps what it read, and the next
// one finds no such application.
TEST_F(X11AccessibilityTest, AProbeKilledDuringAWalkKeepsWhatWasRead) {
  std::unique_ptr<Child> victim =
      Child::start({"/usr/bin/python3", x11_test::gtk_probe_program(), "--extras"});
  for (int seen = 0; seen < 2;) {
    const auto line = victim->read_line(std::chrono::seconds(30));
    ASSERT_TRUE(line.has_value()) << "the second probe did not start";
    const json said = json::parse(*line, nullptr, false);
    seen += said.contains("ready") || said.contains("extras") ? 1 : 0;
  }
  const Target target{static_cast<int32_t>(victim->pid())};
  Counting whole(ax_);
  auto full = computer_use::tree(whole, workspace_, target, false, 2000);
  ASSERT_TRUE(full.ok()) << full.error().message;
  // One read an element.
  ASSERT_EQ(static_cast<size_t>(whole.reads), full->elements.size());
  // The tree view's rows are among the last the walk reads.
  const int kill_at = whole.reads - 10;
  Counting killing(ax_, kill_at, victim->pid());
  auto cut = computer_use::tree(killing, workspace_, target, false, 2000);
  ASSERT_TRUE(cut.ok()) << cut.error().message;
  // The elements read before are as they were; those after, whose children were listed before,
  // are described from nothing (and their children are not reached).
  ASSERT_LE(cut->elements.size(), full->elements.size());
  size_t read = 0;
  for (size_t i = 0; i < cut->elements.size(); ++i) {
    const ElementRecord& got = cut->elements[i];
    const ElementRecord& before = full->elements[i];
    EXPECT_EQ(got.ref, before.ref) << i;
    if (got.role == "unknown") {
      EXPECT_EQ(got.name, "") << i;
    } else {
      EXPECT_EQ(std::tie(got.role, got.name), std::tie(before.role, before.name)) << i;
      ++read;
    }
  }
  EXPECT_EQ(read, static_cast<size_t>(kill_at - 1));
  // Once the window manager has let its windows go.
  auto next = computer_use::tree(ax_, workspace_, target, false, 2000);
  for (int i = 0; i < 40 && next.ok(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    next = computer_use::tree(ax_, workspace_, target, false, 2000);
  }
  ASSERT_FALSE(next.ok());
  EXPECT_EQ(next.error().message,
            "No application with pid " + std::to_string(victim->pid()) + " is running.");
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
  EXPECT_TRUE(idle.error().message.ends_with(": the element is disabled.")) << idle.error().message;
  EXPECT_FALSE(probe_says("idle", true, std::chrono::milliseconds(500)));
}

// An application that answers a press with false: the press fails, named by its code.
TEST_F(X11AccessibilityTest, APressAnsweredFalseIsAFailure) {
  std::unique_ptr<Child> stub = Child::start(
      {"/usr/bin/env", "NO_AT_BRIDGE=1", "/usr/bin/python3", x11_test::atspi_stub_program()});
  const std::optional<std::string> ready = stub->read_line(std::chrono::seconds(30));
  ASSERT_TRUE(ready && ready->find("ready") != std::string::npos) << "the stub did not start";
  auto tree = computer_use::tree(ax_, workspace_, Target{stub->pid()}, false, 2000);
  ASSERT_TRUE(tree.ok()) << tree.error().message;
  const auto button = std::find_if(tree->elements.begin(), tree->elements.end(),
                                   [](const ElementRecord& e) { return e.name == "Refuse me"; });
  ASSERT_NE(button, tree->elements.end());
  ASSERT_EQ(button->role, "button");
  const auto pressed = act(ax_, workspace_, {*button->ref, "press", "button", "Refuse me"});
  ASSERT_FALSE(pressed.ok());
  EXPECT_NE(pressed.error().message.find("(accessibility error " + std::to_string(kAxFailure)),
            std::string::npos)
      << pressed.error().message;
  const std::optional<std::string> asked = stub->read_line(std::chrono::seconds(5));
  EXPECT_EQ(asked, R"({"do_action": 0})") << "the press reached the application";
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

TEST_F(X11AccessibilityTest, TogglesMenusAndExtraActionsReachTheProbe) {
  for (const bool toggled : {true, false}) {
    const auto toggle = act_on("button", "Toggle me", "press");
    ASSERT_TRUE(toggle.ok()) << toggle.error().message;
    EXPECT_TRUE(probe_says("toggled", toggled));
  }
  const auto menu = act_on("menuitem", "Say hello", "press", std::nullopt, std::nullopt, true);
  ASSERT_TRUE(menu.ok()) << menu.error().message;
  EXPECT_TRUE(probe_says("menu", "hello"));
  // The row with a child offers its extra action by its lower-case name; the child shows next.
  const std::optional<ElementRecord> row = element("cell", "Item 0");
  ASSERT_TRUE(row.has_value());
  EXPECT_NE(std::find(row->actions.begin(), row->actions.end(), "expandorcontract"),
            row->actions.end());
  EXPECT_FALSE(element("cell", "Child 0a").has_value());
  const auto expand = act_on("cell", "Item 0", "expandorcontract");
  ASSERT_TRUE(expand.ok()) << expand.error().message;
  EXPECT_TRUE(probe_says("expanded", true));
  EXPECT_TRUE(element("cell", "Child 0a").has_value());
  ASSERT_TRUE(act_on("cell", "Item 0", "expandorcontract").ok());
  EXPECT_TRUE(probe_says("expanded", false));
}

// The facts one request keeps of its elements go with each write: a later read of the same
// request sees what the write changed.
TEST_F(X11AccessibilityTest, AReadAfterAWriteSeesItsChange) {
  const std::optional<ElementRecord> record = element("checkbox", "Check me");
  ASSERT_TRUE(record.has_value() && record->checked.has_value());
  const auto parsed = parse_ref(*record->ref);
  ASSERT_TRUE(parsed.ok());
  const auto resolved = resolve(ax_, *parsed, *record->ref);
  ASSERT_TRUE(resolved.ok()) << resolved.error().message;
  const AxElement check = *resolved;
  const auto checked = [&] {
    const auto value = ax_.copy(check, "AXValue");
    return value.ok() ? std::optional(std::get<AxNumber>(*value) == AxNumber{int64_t{1}})
                      : std::nullopt;
  };
  const bool was = *record->checked;
  ASSERT_EQ(checked(), was);
  for (const bool now : {!was, was}) {
    ASSERT_EQ(ax_.perform(check, "AXPress"), kAxSuccess);
    ASSERT_TRUE(probe_says("checked", now));
    EXPECT_EQ(checked(), now);
  }
}

TEST_F(X11AccessibilityTest, CaretsCountUtf16UnitsAndTwiceFoundTextIsRefused) {
  const std::optional<ElementRecord> record = element("textfield", "Type here");
  ASSERT_TRUE(record.has_value());
  const auto parsed = parse_ref(*record->ref);
  ASSERT_TRUE(parsed.ok());
  const auto resolved = resolve(ax_, *parsed, *record->ref);
  ASSERT_TRUE(resolved.ok()) << resolved.error().message;
  const AxElement entry = *resolved;
  ASSERT_TRUE(act_on("textfield", "Type here", "setValue", "a\U0001F44Bb").ok());
  ASSERT_TRUE(probe_says("entry", "a\U0001F44Bb"));
  // The caret after "b": code point 3, UTF-16 unit 4.
  ASSERT_EQ(ax_.set(entry, "AXSelectedTextRange", AxValue(AxRange{4, 0})), kAxSuccess);
  EXPECT_TRUE(probe_says("selection", json::array({3, 3})));
  const auto range = ax_.copy(entry, "AXSelectedTextRange");
  ASSERT_TRUE(range.ok());
  EXPECT_EQ(std::get<AxRange>(*range).location, 4);
  EXPECT_EQ(std::get<AxRange>(*range).length, 0);

  ASSERT_TRUE(act_on("textfield", "Type here", "setValue", "ab ab").ok());
  ASSERT_TRUE(probe_says("entry", "ab ab"));
  const auto twice = act_on("textfield", "Type here", "select", std::nullopt,
                            Selection{"ab", std::nullopt, std::nullopt, std::nullopt});
  ASSERT_FALSE(twice.ok());
  EXPECT_NE(twice.error().message.find("\"ab\" is in"), std::string::npos) << twice.error().message;
  ASSERT_TRUE(act_on("textfield", "Type here", "setValue", "").ok());
}

TEST_F(X11AccessibilityTest, FocusRaisesTheWindowBehind) {
  const auto active = [] {
    FILE* pipe = ::popen("xprop -root _NET_ACTIVE_WINDOW", "r");
    char buffer[256] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, pipe);
    ::pclose(pipe);
    const std::string said(buffer, n);
    const size_t hash = said.find("# ");
    return hash == std::string::npos
               ? 0u
               : static_cast<uint32_t>(std::stoul(said.substr(hash + 2), nullptr, 16));
  };
  const auto wait_for = [&](uint32_t window) {
    for (int i = 0; i < 100 && active() != window; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return active() == window;
  };
  const auto focus = act_on("window", "Probe Extras", "focus");
  ASSERT_TRUE(focus.ok()) << focus.error().message;
  EXPECT_TRUE(wait_for(extras_window_));
  EXPECT_EQ(workspace_.frontmost_application()->pid, probe_->pid());
  ASSERT_TRUE(act_on("window", "Probe", "focus").ok());
  EXPECT_TRUE(wait_for(probe_window_));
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

// Last: the second window goes.
TEST_F(X11AccessibilityTest, TheRefOfAClosedWindowIsGone) {
  const std::optional<ElementRecord> toggle = element("button", "Toggle me");
  ASSERT_TRUE(toggle.has_value());
  probe_->write("close-extras\n");
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gone = !element("button", "Toggle me").has_value();
  }
  ASSERT_TRUE(gone);
  const auto pressed = act(ax_, workspace_, {*toggle->ref, "press", "button", "Toggle me"});
  ASSERT_FALSE(pressed.ok());
  EXPECT_EQ(pressed.error().message, "The element " + *toggle->ref + " is gone; find it again.");
  EXPECT_FALSE(probe_says("toggled", true, std::chrono::milliseconds(300)));
}

}  // namespace atspi_test_local
}  // namespace
}  // namespace tessavant::computer_use
