#include "main/guide.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>

#include "main/simulated/guide_host.h"
#include "main/simulated/permission_service.h"
#include "main/tests/fake_clock.h"
#include "main/tests/manual_queue.h"
#include "main/tests/temp_dir.h"

namespace tessavant::computer_use {
namespace {
namespace guide_test_local {

using nlohmann::json;
using Level = GuideHost::Level;
using Behaviour = GuideHost::Behaviour;
using Policy = GuideHost::ActivationPolicy;
using ::testing::ElementsAre;

constexpr int32_t kOwnPid = 42;
constexpr int32_t kFinder = 100;
constexpr int32_t kSettings = 500;
// The guide 480 × 360, centred in the visible frame (0, 0, 1440, 875).
constexpr Rect kCentred{480, 257.5, 480, 360};

TEST(Rect, ContainsAndIntersects) {
  const Rect outer{0, 0, 100, 50};
  struct Case {
    std::string_view name;
    Rect other;
    bool contains, intersects;
  };
  const Case cases[] = {
      {"inside", {10, 10, 20, 20}, true, true},
      {"itself", outer, true, true},
      {"touching the edges from inside", {0, 0, 100, 10}, true, true},
      {"empty inside", {10, 10, 0, 20}, false, false},
      {"over an edge", {90, 10, 20, 20}, false, true},
      {"touching the right edge from outside", {100, 0, 10, 10}, false, false},
      {"touching the top edge from outside", {0, 50, 10, 10}, false, false},
      {"apart", {200, 200, 1, 1}, false, false},
      {"around it", {-1, -1, 102, 52}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outer.contains(c.other), c.contains);
    EXPECT_EQ(outer.intersects(c.other), c.intersects);
    EXPECT_EQ(c.other.intersects(outer), c.intersects);
  }
  EXPECT_EQ(outer.max_x(), 100);
  EXPECT_EQ(outer.max_y(), 50);
}

TEST(SettingsFrame, TheLargestSettingsWindowInScreenCoordinates) {
  using Listed = GuideHost::ListedWindow;
  const GuideHost::Application settings{"com.apple.systempreferences", kSettings};
  const std::vector<GuideHost::Screen> screens{{{0, 0, 1440, 900}, {0, 0, 1440, 875}}};
  struct Case {
    std::string_view name;
    std::optional<GuideHost::Application> frontmost;
    std::vector<Listed> windows;
    std::optional<Rect> frame;
  };
  const Case cases[] = {
      {"no frontmost application", std::nullopt, {{kSettings, 0, Rect{0, 0, 10, 10}}}, {}},
      {"another application in front",
       GuideHost::Application{"com.apple.finder", kSettings},
       {{kSettings, 0, Rect{0, 0, 10, 10}}},
       {}},
      {"no bundle identifier",
       GuideHost::Application{std::nullopt, kSettings},
       {{kSettings, 0, Rect{0, 0, 10, 10}}},
       {}},
      {"only windows of other processes, layers or without bounds",
       settings,
       {{kFinder, 0, Rect{0, 0, 1000, 800}},
        {kSettings, 1, Rect{0, 0, 1000, 800}},
        {kSettings, 0, std::nullopt}},
       {}},
      {"flipped", settings, {{kSettings, 0, Rect{200, 100, 600, 500}}}, Rect{200, 300, 600, 500}},
      {"the largest wins",
       settings,
       {{kSettings, 0, Rect{0, 0, 10, 10}},
        {kFinder, 0, Rect{0, 0, 1000, 800}},
        {kSettings, 0, Rect{5, 0, 20, 20}}},
       Rect{5, 880, 20, 20}},
      {"the first of equal areas",
       settings,
       {{kSettings, 0, Rect{1, 0, 10, 40}}, {kSettings, 0, Rect{2, 0, 20, 20}}},
       Rect{1, 860, 10, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(settings_frame(c.frontmost, c.windows, screens), c.frame);
  }
}

// The guide on the simulated desktop: one screen (0, 0, 1440, 900) with a menu bar of 25 points,
// System Settings in front, and a journal the test reads.
class GuideTest : public ::testing::Test {
 protected:
  static Desktop::State machine(std::optional<Rect> settings_bounds) {
    Desktop::State state;
    state.applications = {{kFinder, "Finder", "com.apple.finder"},
                          {kSettings, "System Settings", "com.apple.systempreferences"}};
    state.frontmost = kSettings;
    state.displays = {{1, {0, 0, 1440, 900}, {0, 25, 1440, 875}}};
    const auto window = [](uint32_t number, int32_t pid, Rect bounds) {
      Desktop::Window w;
      w.number = number;
      w.owner_pid = pid;
      w.bounds = bounds;
      return w;
    };
    state.windows = {window(7, kFinder, {0, 0, 1440, 900})};
    if (settings_bounds) state.windows.push_back(window(8, kSettings, *settings_bounds));
    return state;
  }

  // Starts again on a machine where System Settings' window has `settings_bounds`.
  void reset(std::optional<Rect> settings_bounds) {
    guide_.reset();
    host_.reset();
    desktop_ = std::make_unique<Desktop>(machine(settings_bounds));
    std::remove(dir_.path("journal").c_str());
    journal_ = std::move(Journal::open(dir_.path("journal"))).value();
    host_ = std::make_unique<SimulatedGuideHost>(*desktop_, journal_, main_, kOwnPid);
    guide_ = std::make_unique<Guide>(*host_, main_, clock_, permissions_, [this] { ++quits_; });
  }

  void SetUp() override { reset(Rect{200, 100, 600, 500}); }

  void move_settings(Rect bounds) {
    desktop_->with([&](Desktop::State& state) { state.windows.back().bounds = bounds; });
  }
  void grant(bool screen, bool input) { grants_ = Grants{screen, input, input}; }

  std::vector<json> journal() {
    std::vector<json> entries;
    std::istringstream lines(testing::read_file(dir_.path("journal")));
    for (std::string line; std::getline(lines, line);) entries.push_back(json::parse(line));
    return entries;
  }
  // The last "order" journaled, or "".
  std::string last_order() {
    std::string order;
    for (const json& e : journal()) {
      if (e.contains("order")) order = e["order"];
    }
    return order;
  }
  const SimulatedGuideHost::WindowRecord& window() { return *host_->window(); }

  testing::TempDir dir_;
  testing::FakeClock clock_;
  testing::ManualQueue main_{&clock_};
  Grants grants_;
  SimulatedPermissionService service_{main_, [this] { return grants_; }};
  Permissions permissions_{service_, main_};
  std::unique_ptr<Desktop> desktop_;
  Journal journal_;
  std::unique_ptr<SimulatedGuideHost> host_;
  std::unique_ptr<Guide> guide_;
  int quits_ = 0;
};

TEST_F(GuideTest, OfferPlacesTheWindowBesideSystemSettings) {
  struct Case {
    std::string_view name;
    Rect settings;  // top-left origin, as the window list has it
    Rect frame;
    Level level;
    Behaviour behaviour;
    bool placed;
    std::string_view order;
  };
  const Case cases[] = {
      {"room on the right",
       {200, 100, 600, 500},
       {812, 440, 480, 360},
       Level::kFloating,
       Behaviour::kJoinsAllSpaces,
       true,
       "front-regardless"},
      {"to the left",
       {900, 100, 500, 500},
       {408, 440, 480, 360},
       Level::kFloating,
       Behaviour::kJoinsAllSpaces,
       true,
       "front-regardless"},
      {"to the left, moved inward",
       {485, 100, 900, 500},
       {0, 440, 480, 360},
       Level::kFloating,
       Behaviour::kJoinsAllSpaces,
       true,
       "front-regardless"},
      {"nowhere but over the sidebar",
       {400, 100, 1000, 500},
       kCentred,
       Level::kNormal,
       Behaviour::kDefault,
       false,
       "back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset(c.settings);
    guide_->offer();
    EXPECT_EQ(window().frame, c.frame);
    EXPECT_EQ(window().level, c.level);
    EXPECT_EQ(window().behaviour, c.behaviour);
    EXPECT_EQ(guide_->beside().has_value(), c.placed);
    EXPECT_EQ(last_order(), c.order);
    EXPECT_EQ(host_->policy(), Policy::kRegular);
  }
  // The whole story of the first case.
  reset(Rect{200, 100, 600, 500});
  guide_->offer();
  EXPECT_THAT(
      journal(),
      ElementsAre(json::parse(R"({"what":"window","window":1,"title":"Tessavant Computer Use",
                          "create":{"x":480,"y":257.5,"width":480,"height":360}})"),
                  json::parse(R"({"what":"policy","policy":"regular"})"),
                  json::parse(R"({"what":"window","window":1,"animate":true,
                          "frame":{"x":812,"y":440,"width":480,"height":360}})"),
                  json::parse(R"({"what":"window","window":1,"level":"floating"})"),
                  json::parse(R"({"what":"window","window":1,"behaviour":"joins-all-spaces"})"),
                  json::parse(R"({"what":"window","window":1,"order":"front-regardless"})")));
}

TEST_F(GuideTest, ASecondScreenTakesTheWindowOnTheRight) {
  reset(Rect{1000, 100, 428, 500});
  desktop_->with([](Desktop::State& state) {
    state.displays.push_back({2, {1440, 0, 1440, 900}, {1440, 0, 1440, 900}});
  });
  guide_->offer();
  EXPECT_EQ(window().frame, (Rect{1440, 440, 480, 360}));
  EXPECT_EQ(window().level, Level::kFloating);
}

TEST_F(GuideTest, AWindowNotPlacedIsTriedAgainAtTheNextTick) {
  reset(Rect{400, 100, 1000, 500});
  guide_->offer();
  EXPECT_EQ(window().frame, kCentred);
  move_settings(Rect{200, 100, 600, 500});
  main_.advance(0.5);
  EXPECT_EQ(window().frame, (Rect{812, 440, 480, 360}));
  EXPECT_EQ(guide_->beside(), (Rect{200, 300, 600, 500}));
  EXPECT_EQ(window().level, Level::kFloating);
}

TEST_F(GuideTest, TheWindowFollowsSystemSettingsWhileItIsInFront) {
  guide_->offer();
  EXPECT_EQ(window().frame, (Rect{812, 440, 480, 360}));
  // Moved by the user beside the same System Settings frame: left where it is.
  host_->set_frame(*guide_->window(), Rect{900, 100, 480, 360}, false);
  main_.advance(0.5);
  EXPECT_EQ(window().frame, (Rect{900, 100, 480, 360}));
  // System Settings moves: the next tick follows it.
  move_settings(Rect{900, 100, 500, 500});
  main_.advance(0.5);
  EXPECT_EQ(window().frame, (Rect{408, 440, 480, 360}));
  // Another application comes to the front: at its notice the window stops floating.
  host_->activate_application(kFinder);
  main_.advance(0);
  EXPECT_EQ(window().level, Level::kNormal);
  EXPECT_EQ(window().behaviour, Behaviour::kDefault);
  EXPECT_EQ(window().frame, (Rect{408, 440, 480, 360}));
  host_->activate_application(kSettings);
  main_.advance(0);
  EXPECT_EQ(window().level, Level::kFloating);
}

TEST_F(GuideTest, ReducedMotionMovesWithoutAnimation) {
  host_->set_reduce_motion(true);
  guide_->offer();
  const json moved = journal()[2];
  EXPECT_EQ(moved["frame"]["x"], 812);
  EXPECT_EQ(moved["animate"], false);
}

TEST_F(GuideTest, OfferWithoutSystemSettingsOrdersTheWindowFront) {
  desktop_->with([](Desktop::State& state) { state.frontmost = kFinder; });
  guide_->offer();
  EXPECT_EQ(window().frame, kCentred);
  EXPECT_EQ(window().level, Level::kNormal);
  EXPECT_EQ(last_order(), "front-regardless");
  EXPECT_EQ(guide_->beside(), std::nullopt);
}

TEST_F(GuideTest, OfferWaits120SecondsAfterTheUserClosedTheGuide) {
  guide_->offer();
  const GuideHost::WindowId first = *guide_->window();
  host_->close(first);  // the user, at 0 s
  EXPECT_EQ(guide_->closed_at(), 0);
  EXPECT_FALSE(host_->window());
  main_.advance(119.9);
  guide_->offer();
  EXPECT_FALSE(host_->window());
  main_.advance(0.1);
  guide_->offer();
  ASSERT_TRUE(host_->window());
  EXPECT_NE(window().id, first);
  // While the window is open, offers show it whenever they come.
  guide_->offer();
  EXPECT_EQ(last_order(), "front-regardless");
}

TEST_F(GuideTest, ShowBringsTheAppForwardAndQuitOnCloseStaysSet) {
  guide_->offer();
  EXPECT_EQ(window().level, Level::kFloating);
  guide_->show(true);
  guide_->show(false);
  EXPECT_TRUE(guide_->quit_on_close());
  EXPECT_EQ(last_order(), "key-front");
  EXPECT_EQ(host_->policy(), Policy::kRegular);
  EXPECT_EQ(desktop_->snapshot().frontmost, kOwnPid);
  // The app itself is now in front, so the guide does not float over System Settings.
  main_.advance(0);
  EXPECT_EQ(window().level, Level::kNormal);

  reset(Rect{200, 100, 600, 500});
  guide_->show(false);
  EXPECT_FALSE(guide_->quit_on_close());
}

TEST_F(GuideTest, ClosingEndsTheAppWaitsForARelaunchOrGoesToTheBackground) {
  struct Case {
    std::string_view name;
    bool quit_on_close;
    bool ask_screen;
    bool screen_granted;
    bool terminated;
    int quits;
    std::optional<Policy> policy;
  };
  const Case cases[] = {
      {"quit on close", true, true, false, true, 0, Policy::kRegular},
      {"screen recording asked for, not in effect", false, true, false, false, 1, Policy::kRegular},
      {"screen recording asked for and granted", false, true, true, false, 0, Policy::kAccessory},
      {"nothing asked for", false, false, false, false, 0, Policy::kAccessory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeClock clock;
    testing::ManualQueue main(&clock);
    SimulatedPermissionService service(main, [&] {
      return Grants{c.screen_granted, false, false};
    });
    Permissions permissions(service, main);
    Desktop desktop(machine(Rect{200, 100, 600, 500}));
    Journal journal;
    SimulatedGuideHost host(desktop, journal, main, kOwnPid);
    int quits = 0;
    Guide guide(host, main, clock, permissions, [&] { ++quits; });
    guide.show(c.quit_on_close);
    if (c.ask_screen) guide.view()->allow(Permission::kScreen);
    main.advance(5);
    EXPECT_EQ(host.observers(), 1u);
    host.close(*guide.window());
    EXPECT_EQ(guide.window(), std::nullopt);
    EXPECT_EQ(guide.view(), nullptr);
    EXPECT_EQ(guide.beside(), std::nullopt);
    EXPECT_EQ(guide.closed_at(), 5);
    EXPECT_EQ(main.terminated(), c.terminated);
    EXPECT_EQ(quits, c.quits);
    EXPECT_EQ(host.policy(), c.policy);
    EXPECT_EQ(host.observers(), 0u);
    main.advance(5);  // the stopped timer and the view's touch nothing
  }
}

TEST_F(GuideTest, GrantingBothClosesTheWindowThatEndsTheGuideCopy) {
  guide_->show(true);
  grant(true, true);
  main_.advance(0.5);
  main_.advance(1.49);
  EXPECT_TRUE(host_->window());
  main_.advance(0.01);
  EXPECT_FALSE(host_->window());
  EXPECT_TRUE(main_.terminated());
}

TEST_F(GuideTest, AScheduledCloseLeavesTheWindowThatReplacedItsOwn) {
  guide_->show(false);
  grant(true, true);
  main_.advance(0.5);  // the close is due at 2 s
  host_->close(*guide_->window());
  guide_->show(false);
  main_.advance(5);
  EXPECT_TRUE(host_->window());
  EXPECT_EQ(window().id, 2u);
}

}  // namespace guide_test_local
}  // namespace
}  // namespace tessavant::computer_use
