// The accessibility service, the application list and the workspace against Debian's own
// applications: gnome-calculator and gnome-text-editor (GTK 4), galculator and mousepad (GTK 3),
// xterm and AbiWord. Each suite starts its applications once, on its own desktop.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "main/accessibility/act.h"
#include "main/accessibility/apps.h"
#include "main/accessibility/tree.h"
#include "main/x11/atspi.h"
#include "main/x11/events.h"
#include "main/x11/tests/test_desktop.h"
#include "main/x11/windows.h"
#include "main/x11/workspace.h"

namespace tessavant::computer_use {
namespace {
namespace debian_apps_test_local {

using Clock = std::chrono::steady_clock;
using x11_test::Child;
using x11_test::DesktopSuite;

// How long an application may take to show its window on a loaded machine, and a change to show.
constexpr auto kStartWait = std::chrono::seconds(30);
constexpr auto kChangeWait = std::chrono::seconds(10);

// Whether `done` holds within `wait`, asked every 50 ms.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// A suite with some of Debian's applications running, each started once it is on screen (and, for
// one with accessibility, once its window is on the accessibility bus).
class DebianApps : public DesktopSuite {
 protected:
  struct Program {
    std::string name;
    // Without an accessibility bridge, only X knows it.
    bool accessible = true;
  };
  struct App {
    std::vector<std::string> argv;
    bool accessible = true;
    std::unique_ptr<Child> process;
  };

  // Starts them all at once; a test of an application that did not come fails.
  static void start(const std::vector<Program>& programs) {
    DesktopSuite::SetUpTestSuite();
    if (std::getenv("DISPLAY") == nullptr) return;
    apps_ = new std::vector<App>();
    for (const Program& p : programs)
      apps_->push_back(App{{p.name}, p.accessible, Child::start({p.name})});
    X11Connection display;
    X11Accessibility ax(display);
    X11Workspace workspace;
    for (App& app : *apps_) {
      const pid_t pid = app.process->pid();
      eventually(
          [&] {
            for (const AppRecord& listed : computer_use::apps(ax, workspace)) {
              if (listed.pid == pid) return !app.accessible || !listed.windows.empty();
            }
            return false;
          },
          kStartWait);
    }
  }
  static void TearDownTestSuite() {
    delete apps_;
    apps_ = nullptr;
    DesktopSuite::TearDownTestSuite();
  }

  static pid_t pid_of(const std::string& program) {
    for (const App& app : *apps_) {
      if (app.argv.front() == program) return app.process->pid();
    }
    return 0;
  }
  std::optional<AppRecord> listed(pid_t pid) {
    for (AppRecord& a : computer_use::apps(ax_, workspace_)) {
      if (a.pid == pid) return a;
    }
    return std::nullopt;
  }
  std::optional<RunningApplication> running(pid_t pid) {
    for (RunningApplication& a : workspace_.running_applications()) {
      if (a.pid == pid) return a;
    }
    return std::nullopt;
  }
  Tree tree_of(pid_t pid, bool menus = false) {
    auto tree = computer_use::tree(ax_, workspace_, Target{pid}, menus, 2000);
    EXPECT_TRUE(tree.ok()) << tree.error().message;
    return tree.ok() ? std::move(tree).value() : Tree{};
  }
  // The pid's X client as the window manager lists it.
  std::optional<EwmhWindow> client(pid_t pid) {
    auto link = display_.link();
    if (!link.ok()) return std::nullopt;
    auto windows = read_ewmh_windows(display_, **link);
    if (!windows.ok()) return std::nullopt;
    for (const EwmhWindow& w : windows->clients) {
      if (w.pid == pid) return w;
    }
    return std::nullopt;
  }

  static inline std::vector<App>* apps_ = nullptr;
  X11Connection display_;
  X11Accessibility ax_{display_};
  X11Workspace workspace_;
};

std::string text(const Rect& r) {
  return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.width) +
         " x " + std::to_string(r.height) + ")";
}

// Within `outer` or up to 2 pixels beyond, as a header bar's frame may be.
bool inside(const Rect& inner, const Rect& outer) {
  constexpr double kSlack = 2;
  return inner.x >= outer.x - kSlack && inner.y >= outer.y - kSlack &&
         inner.max_x() <= outer.max_x() + kSlack && inner.max_y() <= outer.max_y() + kSlack;
}

// GTK 4 knows no screen positions on X11: its extents are within the window.
class GtkFourCalculator : public DebianApps {
 public:
  static void SetUpTestSuite() { start({{"gnome-calculator"}}); }

 protected:
  void SetUp() override {
    DebianApps::SetUp();
    if (IsSkipped()) return;
    pid_ = pid_of("gnome-calculator");
    ASSERT_TRUE(listed(pid_)) << "gnome-calculator did not start";
  }
  // The keypad button whose label is `label`: GTK names the button after its label and its text
  // ("7 7"), its one child the label alone.
  static const ElementRecord* key(const Tree& tree, const std::string& label) {
    const std::vector<ElementRecord>& all = tree.elements;
    for (size_t i = 0; i + 1 < all.size(); ++i) {
      if (all[i].role == "button" && all[i + 1].role == "text" && all[i + 1].name == label &&
          *all[i + 1].depth == *all[i].depth + 1) {
        return &all[i];
      }
    }
    return nullptr;
  }
  // The text of the calculator's display, the one text area that takes a value.
  std::string display(const Tree& tree) {
    for (const ElementRecord& e : tree.elements) {
      if (e.role == "textarea" && e.settable) return e.value.value_or("");
    }
    ADD_FAILURE() << "no display";
    return "";
  }
  // Waits for the display to read `before` and `digit`.
  void expect_display(const std::string& before, const std::string& digit) {
    std::string now;
    EXPECT_TRUE(eventually(
        [&] {
          now = display(tree_of(pid_));
          return now == before + digit;
        },
        kChangeWait))
        << "the display reads \"" << now << "\", not \"" << before + digit << "\"";
  }

  pid_t pid_ = 0;
};

TEST_F(GtkFourCalculator, TheKeypadLiesInsideTheWindowOnScreen) {
  const std::optional<EwmhWindow> x = client(pid_);
  ASSERT_TRUE(x);
  // The window where X has it, named by its desktop entry.
  const AppRecord app = *listed(pid_);
  EXPECT_EQ(app.name, "Calculator");
  ASSERT_EQ(app.windows.size(), 1u);
  const Rect window = app.windows[0].frame;
  EXPECT_EQ(window.x, x->content.x);
  EXPECT_EQ(window.y, x->content.y);
  EXPECT_TRUE(inside(window, x->frame)) << text(window) << " in " << text(x->frame);

  const Tree tree = tree_of(pid_);
  ASSERT_FALSE(tree.elements.empty());
  EXPECT_EQ(*tree.elements[0].ref, std::to_string(pid_) + "/w" + std::to_string(x->id));
  EXPECT_EQ(tree.elements[0].frame, window);
  std::vector<Rect> keys;
  for (const char* label : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}) {
    SCOPED_TRACE(label);
    const ElementRecord* button = key(tree, label);
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->enabled) << "GTK 4 says SENSITIVE alone";
    EXPECT_GT(button->frame.width, 10);
    EXPECT_GT(button->frame.height, 10);
    EXPECT_TRUE(inside(button->frame, window)) << text(button->frame) << " in " << text(window);
    keys.push_back(button->frame);
  }
  // Laid out in a grid, each in its own place.
  for (size_t i = 0; i < keys.size(); ++i) {
    for (size_t j = i + 1; j < keys.size(); ++j)
      EXPECT_FALSE(keys[i].intersects(keys[j])) << text(keys[i]) << " and " << text(keys[j]);
  }
}

TEST_F(GtkFourCalculator, APressOnSevenByRefChangesTheDisplay) {
  const Tree tree = tree_of(pid_);
  const ElementRecord* seven = key(tree, "7");
  ASSERT_NE(seven, nullptr);
  const std::string before = display(tree);
  const auto pressed = act(ax_, workspace_, {*seven->ref, "press", "button", seven->name});
  ASSERT_TRUE(pressed.ok()) << pressed.error().message;
  expect_display(before, "7");
}

TEST_F(GtkFourCalculator, AClickAtAButtonsCentrePressesIt) {
  const Tree tree = tree_of(pid_);
  const ElementRecord* eight = key(tree, "8");
  ASSERT_NE(eight, nullptr);
  const std::string before = display(tree);
  X11Events events(display_);
  const Point centre{eight->frame.x + eight->frame.width / 2,
                     eight->frame.y + eight->frame.height / 2};
  for (const MouseEventType type :
       {MouseEventType::kMoved, MouseEventType::kLeftDown, MouseEventType::kLeftUp}) {
    auto event = events.mouse(type, centre, 0);
    ASSERT_TRUE(event);
    event->set_click_state(1);
    event->post();
  }
  expect_display(before, "8");
}

// GTK 3 gives screen coordinates, and a frame at the least integer, 1 × 1, for what is not on
// screen (the items of closed menus, a hidden tool bar).
class GtkThreeApplications : public DebianApps {
 public:
  static void SetUpTestSuite() { start({{"galculator"}, {"mousepad"}}); }

 protected:
  void SetUp() override {
    DebianApps::SetUp();
    if (IsSkipped()) return;
    for (const char* program : {"galculator", "mousepad"})
      ASSERT_TRUE(listed(pid_of(program))) << program << " did not start";
  }
};

TEST_F(GtkThreeApplications, WhatIsNotOnScreenHasNoFrame) {
  for (const char* program : {"galculator", "mousepad"}) {
    SCOPED_TRACE(program);
    const Tree tree = tree_of(pid_of(program), true);
    size_t unframed_items = 0;
    for (const ElementRecord& e : tree.elements) {
      const Rect& f = e.frame;
      // Either no frame at all or one on the screen.
      EXPECT_TRUE((f.x == 0 && f.y == 0 && f.width == 0 && f.height == 0) ||
                  (f.x > -10000 && f.y > -10000 && f.width >= 0 && f.height >= 0))
          << e.role << " " << e.name << " " << text(f);
      if (e.role == "menuitem" && f == Rect{}) ++unframed_items;
    }
    EXPECT_GT(unframed_items, 5u) << "the closed menus' items";
  }
}

TEST_F(GtkThreeApplications, AWindowLeftOfTheScreenKeepsItsPlace) {
  const pid_t pid = pid_of("galculator");
  const std::optional<EwmhWindow> x = client(pid);
  ASSERT_TRUE(x);
  const std::string move = "wmctrl -i -r " + std::to_string(x->id) + " -e 0,-60,100,-1,-1";
  ASSERT_EQ(std::system(move.c_str()), 0);
  std::optional<AppRecord> app;
  ASSERT_TRUE(eventually(
      [&] {
        app = listed(pid);
        return app && app->windows.size() == 1 && app->windows[0].frame.x < 0;
      },
      kChangeWait));
  const std::optional<EwmhWindow> moved = client(pid);
  ASSERT_TRUE(moved);
  EXPECT_EQ(app->windows[0].frame, moved->frame);
}

TEST_F(GtkThreeApplications, TheNamesAreTheDesktopEntries) {
  struct Case {
    const char* program;
    const char* name;
    const char* bundle;
  };
  for (const Case& c : {Case{"galculator", "Galculator", "galculator"},
                        Case{"mousepad", "Mousepad", "org.xfce.mousepad"}}) {
    SCOPED_TRACE(c.program);
    const std::optional<RunningApplication> app = running(pid_of(c.program));
    ASSERT_TRUE(app);
    EXPECT_EQ(app->name, c.name);
    EXPECT_EQ(app->bundle_identifier, c.bundle);
    // The name "apps" gives reaches the application in "tree".
    auto tree = computer_use::tree(ax_, workspace_, Target{std::string(c.name)}, false, 1);
    ASSERT_TRUE(tree.ok()) << tree.error().message;
    EXPECT_EQ(tree->pid, pid_of(c.program));
  }
}

TEST_F(GtkThreeApplications, APressOfADisabledButtonSaysSo) {
  const Tree tree = tree_of(pid_of("mousepad"));
  // Nothing to undo yet: the tool bar's Undo is insensitive.
  const auto undo = std::find_if(tree.elements.begin(), tree.elements.end(), [](const auto& e) {
    return e.role == "button" && e.name == "Undo";
  });
  ASSERT_NE(undo, tree.elements.end());
  EXPECT_FALSE(undo->enabled);
  const auto pressed = act(ax_, workspace_, {*undo->ref, "press", "button", "Undo"});
  ASSERT_FALSE(pressed.ok());
  EXPECT_EQ(pressed.error().message,
            "Could not press " + *undo->ref + ": the element is disabled.");
}

class GtkFourTextEditor : public DebianApps {
 public:
  static void SetUpTestSuite() { start({{"gnome-text-editor"}}); }
};

TEST_F(GtkFourTextEditor, ItsNameAndItsWindowOnScreen) {
  const pid_t pid = pid_of("gnome-text-editor");
  const std::optional<RunningApplication> app = running(pid);
  ASSERT_TRUE(app) << "gnome-text-editor did not start";
  EXPECT_EQ(app->name, "Text Editor");
  EXPECT_EQ(app->bundle_identifier, "org.gnome.TextEditor");
  const std::optional<EwmhWindow> x = client(pid);
  ASSERT_TRUE(x);
  auto tree = computer_use::tree(ax_, workspace_, Target{std::string("Text Editor")}, false, 2000);
  ASSERT_TRUE(tree.ok()) << tree.error().message;
  EXPECT_EQ(tree->app_name, "Text Editor");
  ASSERT_GT(tree->elements.size(), 10u);
  const Rect window = tree->elements[0].frame;
  EXPECT_EQ(window.x, x->content.x);
  EXPECT_EQ(window.y, x->content.y);
  size_t framed = 0, text_areas = 0;
  for (const ElementRecord& e : tree->elements) {
    if (e.frame.width > 0 && e.frame.height > 0) {
      ++framed;
      EXPECT_TRUE(inside(e.frame, x->frame)) << e.role << " " << e.name << " " << text(e.frame);
    }
    text_areas += e.role == "textarea" && e.settable ? 1 : 0;
  }
  EXPECT_GT(framed, 10u);
  EXPECT_EQ(text_areas, 1u) << "the document";
}

// Applications of other toolkits, named by their entries all the same: xterm by its
// StartupWMClass, AbiWord by its window class.
class OtherApplications : public DebianApps {
 public:
  static void SetUpTestSuite() { start({{"xterm", false}, {"abiword"}}); }
};

TEST_F(OtherApplications, TheNamesAreTheDesktopEntries) {
  struct Case {
    const char* program;
    const char* name;
    const char* bundle;
  };
  for (const Case& c :
       {Case{"xterm", "XTerm", "debian-xterm"}, Case{"abiword", "AbiWord", "abiword"}}) {
    SCOPED_TRACE(c.program);
    const std::optional<RunningApplication> app = running(pid_of(c.program));
    ASSERT_TRUE(app) << c.program << " did not start";
    EXPECT_EQ(app->name, c.name);
    EXPECT_EQ(app->bundle_identifier, c.bundle);
  }
}

}  // namespace debian_apps_test_local
}  // namespace
}  // namespace tessavant::computer_use
