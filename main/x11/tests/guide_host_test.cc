#include "main/x11/guide_host.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "main/guide_view.h"
#include "main/main_loop.h"
#include "main/permission.h"
#include "main/x11/permissions.h"
#include "main/x11/tests/test_desktop.h"
#include "main/x11/windows.h"

namespace tessavant::computer_use {
namespace {
namespace guide_host_test_local {

using x11_test::DesktopSuite;

// What `command` writes on its output.
std::string output_of(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// Waits at most 10 s for `done`.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// The host's calls run on this test's thread, the main loop's; the loop itself never runs, so
// the work the host posts (redraws, closes) is left undone.
class X11GuideHostTest : public DesktopSuite {
 protected:
  void SetUp() override {
    DesktopSuite::SetUp();
    if (IsSkipped()) return;
    id_ = host_.create(GuideView::kTitle, view_, [this] { ++closed_; });
    host_.make_key_and_order_front(id_);
    ASSERT_TRUE(eventually([this] { return guide().has_value(); }));
  }
  void TearDown() override {
    if (!IsSkipped()) host_.close(id_);
  }

  // The guide's client as the window manager lists it.
  std::optional<EwmhWindow> guide() {
    auto link = display_.link();
    if (!link.ok()) return std::nullopt;
    auto windows = read_ewmh_windows(display_, **link);
    if (!windows.ok()) return std::nullopt;
    for (const EwmhWindow& w : windows->clients) {
      if (w.title == GuideView::kTitle && w.pid == ::getpid()) return w;
    }
    return std::nullopt;
  }
  std::string property(const char* name) {
    return output_of("xprop -id " + std::to_string(guide()->id) + " " + name);
  }
  bool ours_in_front() {
    const auto front = workspace_.frontmost_application();
    return front && front->pid == ::getpid();
  }

  MainLoop loop_;
  SystemClock clock_;
  X11Permissions service_{[] { return true; }, clock_};
  Permissions permissions_{service_, loop_};
  GuideView view_{permissions_, loop_, [] {}};
  X11Workspace workspace_;
  X11GuideHost host_{loop_, workspace_};
  X11Connection display_;
  GuideHost::WindowId id_ = 0;
  int closed_ = 0;
};

TEST_F(X11GuideHostTest, LevelAndSpacesAreWindowStates) {
  ASSERT_TRUE(eventually([this] { return ours_in_front(); }));
  host_.set_level(id_, GuideHost::Level::kFloating);
  host_.set_behaviour(id_, GuideHost::Behaviour::kJoinsAllSpaces);
  EXPECT_EQ(host_.level(id_), GuideHost::Level::kFloating);
  EXPECT_TRUE(eventually([this] {
    return property("_NET_WM_STATE").find("_NET_WM_STATE_ABOVE") != std::string::npos;
  }));
  EXPECT_TRUE(eventually(
      [this] { return property("_NET_WM_DESKTOP").find("4294967295") != std::string::npos; }));
  ASSERT_FALSE(host_.window_list().empty());
  EXPECT_EQ(host_.window_list().front().owner_pid, ::getpid());
  EXPECT_EQ(host_.window_list().front().layer, 3);

  host_.set_level(id_, GuideHost::Level::kNormal);
  EXPECT_TRUE(eventually([this] {
    return property("_NET_WM_STATE").find("_NET_WM_STATE_ABOVE") == std::string::npos;
  }));
  EXPECT_EQ(host_.window_list().front().layer, 0);

  host_.set_activation_policy(GuideHost::ActivationPolicy::kAccessory);
  EXPECT_TRUE(eventually([this] {
    return property("_NET_WM_STATE").find("_NET_WM_STATE_SKIP_TASKBAR") != std::string::npos;
  }));
  host_.set_activation_policy(GuideHost::ActivationPolicy::kRegular);
}

TEST_F(X11GuideHostTest, FramesAreInScreenCoordinates) {
  const std::vector<GuideHost::Screen> screens = host_.screens();
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0].frame, (Rect{0, 0, 1280, 800}));
  EXPECT_EQ(screens[0].visible_frame, (Rect{0, 0, 1280, 800}));
  // y up from the bottom: the window list's frame turned over.
  const Rect listed = guide()->frame;
  EXPECT_EQ(host_.frame(id_), (Rect{listed.x, 800 - listed.max_y(), listed.width, listed.height}));
  const Rect moved{100, 120, listed.width, listed.height};
  host_.set_frame(id_, moved, true);
  EXPECT_TRUE(eventually([&] { return host_.frame(id_) == moved; }));
}

TEST_F(X11GuideHostTest, CentredFrameAndAllInTheVisibleFrame) {
  const Rect visible = host_.screens().front().visible_frame;
  const Rect frame = host_.frame(id_);
  // The title bar counts: the frame is taller than the window's content.
  EXPECT_GT(frame.height, X11GuideHost::kHeight);
  EXPECT_NEAR(frame.x + frame.width / 2, visible.x + visible.width / 2, 1);
  EXPECT_NEAR(frame.y + frame.height / 2, visible.y + visible.height / 2, 1);
}

TEST_F(X11GuideHostTest, AnAnimatedMovePassesBetweenAndEndsThere) {
  const Rect start = host_.frame(id_);
  const uint32_t window = guide()->id;
  // The client's root x, now and at each position the window manager gives it while `move` runs
  // and until it shows `to`: from its notices (the synthetic ConfigureNotify events), which queue
  // up on a connection of their own however late it reads them.
  const auto positions = [&](const Rect& to, const std::function<void()>& move) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
    const auto root_x = [&] {
      const auto at = x11_reply(xcb_translate_coordinates_reply, c,
                                xcb_translate_coordinates(c, window, root, 0, 0));
      return at ? int32_t{at->dst_x} : INT32_MIN;
    };
    const int32_t from = root_x();
    move();
    EXPECT_TRUE(eventually([&] { return host_.frame(id_) == to; }));
    // Every notice sent before the window got there is in by the end of a round trip.
    const int32_t there = root_x();
    std::set<int32_t> between;
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      if (event->response_type == (XCB_CONFIGURE_NOTIFY | 0x80)) {
        const int32_t x = reinterpret_cast<xcb_configure_notify_event_t*>(event)->x;
        if (x > std::min(from, there) && x < std::max(from, there)) between.insert(x);
      }
      std::free(event);
    }
    xcb_disconnect(c);
    return between;
  };
  const Rect there{start.x + 300, start.y - 100, start.width, start.height};
  const auto began = std::chrono::steady_clock::now();
  const std::set<int32_t> animated = positions(there, [&] { host_.set_frame(id_, there, true); });
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(150));
  EXPECT_GE(animated.size(), 3u) << "positions between the two ends";

  EXPECT_EQ(positions(start, [&] { host_.set_frame(id_, start, false); }), std::set<int32_t>{})
      << "a move at once passes nothing between";
}

TEST_F(X11GuideHostTest, AKilledWindowManagerLeavesTheGuide) {
  ASSERT_TRUE(eventually([this] { return ours_in_front(); }));
  const uint32_t window = guide()->id;
  desktop().kill_window_manager();
  EXPECT_NE(output_of("xwininfo -id " + std::to_string(window)).find("IsViewable"),
            std::string::npos);
  EXPECT_FALSE(workspace_.activate(::getpid()));
  EXPECT_FALSE(workspace_.frontmost_application().has_value());
  EXPECT_FALSE(host_.frontmost_application().has_value());

  desktop().start_window_manager();
  EXPECT_TRUE(eventually([this] { return workspace_.activate(::getpid()); }));
  EXPECT_TRUE(ours_in_front());
  EXPECT_EQ(host_.frontmost_application()->pid, ::getpid());
  EXPECT_EQ(closed_, 0);
}

}  // namespace guide_host_test_local
}  // namespace
}  // namespace tessavant::computer_use
