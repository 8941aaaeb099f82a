#include "main/x11/screens.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>
#include <thread>
#include <vector>

#include "main/capture.h"
#include "main/linux/image_reader.h"
#include "main/linux/jpeg_codec.h"
#include "main/x11/monitors.h"
#include "main/x11/tests/test_desktop.h"

namespace tessavant::computer_use {
namespace {
namespace screens_test_local {

using x11_test::DesktopSuite;
using x11_test::open_test_window;
using x11_test::TestWindow;

struct Colour {
  int red, green, blue;
};
constexpr Colour kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kYellow{255, 255, 0},
    kCyan{0, 255, 255}, kMagenta{255, 0, 255}, kWhite{255, 255, 255}, kBackground{128, 64, 32};

// A rectangle in root pixels.
struct Box {
  int x, y, width, height;
};

// The client area of `window` on the root.
Box client_box(X11Link& link, uint32_t window) {
  xcb_connection_t* c = link.xcb();
  const auto at = x11_reply(xcb_translate_coordinates_reply, c,
                            xcb_translate_coordinates(c, window, link.root(), 0, 0));
  const auto geometry = x11_reply(xcb_get_geometry_reply, c, xcb_get_geometry(c, window));
  if (!at || !geometry) return {};
  return {at->dst_x, at->dst_y, geometry->width, geometry->height};
}

// Every fourth pixel of `box`, `inset` pixels inside its edges, is `colour` within 8 a channel.
::testing::AssertionResult shows(const RgbImage& image, Box box, Colour colour, int inset = 4) {
  for (int y = box.y + inset; y < box.y + box.height - inset; y += 4) {
    for (int x = box.x + inset; x < box.x + box.width - inset; x += 4) {
      if (x < 0 || y < 0 || x >= image.width || y >= image.height)
        return ::testing::AssertionFailure() << "(" << x << ", " << y << ") is off the picture";
      const uint8_t* p = image.rgb.data() + (y * image.width + x) * 3;
      if (std::abs(p[0] - colour.red) > 8 || std::abs(p[1] - colour.green) > 8 ||
          std::abs(p[2] - colour.blue) > 8) {
        return ::testing::AssertionFailure()
               << "(" << x << ", " << y << ") is " << int{p[0]} << "," << int{p[1]} << ","
               << int{p[2]} << ", not " << colour.red << "," << colour.green << "," << colour.blue;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

class X11ScreensTest : public DesktopSuite {
 public:
  static void SetUpTestSuite() {
    DesktopSuite::SetUpTestSuite();
    if (::testing::Test::IsSkipped() || std::getenv("DISPLAY") == nullptr) return;
    connection_ = new X11Connection();
    auto link = connection_->link();
    if (!link.ok()) return;
    link_ = new std::shared_ptr<X11Link>(*link);
    set_root_pixmap(**link);
    // The quadrants hold the middle of the region the scaling case reads.
    quadrants_ = new TestWindow(open_test_window(
        {"--quadrants", "ff0000,00ff00,0000ff,ffff00", "--geometry", "400x300+10+10"}));
    solid_ =
        new TestWindow(open_test_window({"--colour", "00ffff", "--geometry", "300x200+600+60"}));
    below_ =
        new TestWindow(open_test_window({"--colour", "ff00ff", "--geometry", "300x200+100+420"}));
    above_ =
        new TestWindow(open_test_window({"--colour", "ffffff", "--geometry", "300x200+250+470"}));
    const std::vector<const TestWindow*> windows = {quadrants_, solid_, below_, above_};
    // Shown once openbox has mapped their frames: the server paints a viewable window's
    // background as it maps it.
    xcb_connection_t* c = (*link_)->xcb();
    const auto viewable = [c](const TestWindow* w) {
      const auto attributes =
          x11_reply(xcb_get_window_attributes_reply, c, xcb_get_window_attributes(c, w->id));
      return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    };
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::all_of(windows.begin(), windows.end(), viewable) &&
           std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  static void TearDownTestSuite() {
    for (TestWindow* w : {quadrants_, solid_, below_, above_}) delete w;
    delete link_;
    delete connection_;
    DesktopSuite::TearDownTestSuite();
  }

 protected:
  // A 64 × 64 background pixmap, announced as the root's, which this connection keeps.
  static void set_root_pixmap(X11Link& link) {
    xcb_connection_t* c = link.xcb();
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, link.screen().root_depth, pixmap, link.root(), 64, 64);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    const uint32_t foreground = 0x804020;
    xcb_create_gc(c, gc, pixmap, XCB_GC_FOREGROUND, &foreground);
    const xcb_rectangle_t all{0, 0, 64, 64};
    xcb_poly_fill_rectangle(c, pixmap, gc, 1, &all);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, link.root(), link.atom("_XROOTPMAP_ID"),
                        XCB_ATOM_PIXMAP, 32, 1, &pixmap);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }

  X11Link& link() { return **link_; }

  uint32_t first_display() {
    auto content = screens_.shareable_content();
    EXPECT_TRUE(content.ok());
    return content.ok() && !content->displays.empty() ? content->displays[0].id : 0;
  }

  RgbImage shoot(uint32_t display, std::optional<Rect> region, int64_t width, int64_t height,
                 std::vector<uint32_t> exclude = {}) {
    auto shot = capture_.screenshot(display, region, width, height, exclude);
    EXPECT_TRUE(shot.ok()) << (shot.ok() ? "" : shot.error().message);
    if (!shot.ok()) return {};
    std::optional<RgbImage> image = linux_os::read_image(shot->jpeg);
    EXPECT_TRUE(image.has_value());
    return image.value_or(RgbImage{});
  }

  static inline X11Connection* connection_ = nullptr;
  static inline std::shared_ptr<X11Link>* link_ = nullptr;
  static inline TestWindow *quadrants_ = nullptr, *solid_ = nullptr, *below_ = nullptr,
                           *above_ = nullptr;
  X11Screens screens_{*connection_};
  linux_os::JpegCodec codec_;
  Capture capture_{screens_, codec_};
};

TEST_F(X11ScreensTest, MonitorsAreThoseOfTheServer) {
  FILE* listing = ::popen("xrandr --listmonitors", "r");
  ASSERT_NE(listing, nullptr);
  std::vector<X11Monitor> expected;
  char line[512];
  const std::regex monitor(R"(^\s*\d+: \+(\*?)\S+ (\d+)/\d+x(\d+)/\d+\+(-?\d+)\+(-?\d+))");
  while (std::fgets(line, sizeof line, listing)) {
    std::cmatch m;
    if (!std::regex_search(line, m, monitor)) continue;
    expected.push_back({0, m[1].length() > 0, std::stoi(m[4]), std::stoi(m[5]),
                        static_cast<uint32_t>(std::stoul(m[2])),
                        static_cast<uint32_t>(std::stoul(m[3]))});
  }
  ::pclose(listing);
  auto displays = read_displays(*connection_, link());
  ASSERT_TRUE(displays.ok());
  ASSERT_EQ(displays->monitors.size(), expected.size());
  ASSERT_FALSE(expected.empty());
  for (size_t i = 0; i < expected.size(); ++i) {
    X11Monitor got = displays->monitors[i];
    got.id = 0;
    EXPECT_EQ(got, expected[i]) << i;
  }
  EXPECT_NE(displays->monitors[0].id, 0u);
  EXPECT_EQ(displays->displays[0].frame, (Rect{0, 0, 1280, 800}));
}

TEST_F(X11ScreensTest, ListsTheClientsByTheirIds) {
  auto content = screens_.shareable_content();
  ASSERT_TRUE(content.ok());
  std::vector<uint32_t> numbers;
  for (const auto& w : content->windows) numbers.push_back(w.number);
  EXPECT_THAT(numbers,
              ::testing::IsSupersetOf({quadrants_->id, solid_->id, below_->id, above_->id}));
}

TEST_F(X11ScreensTest, CapturesTheWindowsInTheirColours) {
  auto content = screens_.shareable_content();
  ASSERT_TRUE(content.ok());
  auto raw = screens_.capture({content->displays[0], {}}, {std::nullopt, 1280, 800, false});
  ASSERT_TRUE(raw.ok());
  const RgbImage jpeg = shoot(first_display(), std::nullopt, 1280, 800);
  ASSERT_EQ(jpeg.width, 1280);
  ASSERT_EQ(jpeg.height, 800);
  // JPEG's colour, kept at half resolution in blocks of 16 pixels, spreads across the quadrants'
  // edges up to a block from them.
  for (const auto& [image, inset] : {std::pair<const RgbImage*, int>{&*raw, 4}, {&jpeg, 16}}) {
    SCOPED_TRACE(inset);
    const Box q = client_box(link(), quadrants_->id);
    const int w = q.width / 2, h = q.height / 2;
    EXPECT_TRUE(shows(*image, {q.x, q.y, w, h}, kRed, inset));
    EXPECT_TRUE(shows(*image, {q.x + w, q.y, w, h}, kGreen, inset));
    EXPECT_TRUE(shows(*image, {q.x, q.y + h, w, h}, kBlue, inset));
    EXPECT_TRUE(shows(*image, {q.x + w, q.y + h, w, h}, kYellow, inset));
    EXPECT_TRUE(shows(*image, client_box(link(), solid_->id), kCyan));
    EXPECT_TRUE(shows(*image, client_box(link(), above_->id), kWhite));
  }
}

TEST_F(X11ScreensTest, DisplayZeroIsTheFirstDisplay) {
  auto first = capture_.screenshot(first_display(), std::nullopt, 640, 400, {});
  auto zero = capture_.screenshot(0, std::nullopt, 640, 400, {});
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(zero.ok());
  EXPECT_EQ(zero->jpeg, first->jpeg);
}

TEST_F(X11ScreensTest, UnknownExclusionsChangeNothing) {
  const uint32_t display = first_display();
  auto none = capture_.screenshot(display, std::nullopt, 1280, 800, {});
  auto unknown = capture_.screenshot(display, std::nullopt, 1280, 800, {1, 2, 0x7fffffff});
  ASSERT_TRUE(none.ok());
  ASSERT_TRUE(unknown.ok());
  EXPECT_EQ(none->jpeg, unknown->jpeg);
}

TEST_F(X11ScreensTest, AnExcludedWindowShowsWhatLiesBehindIt) {
  const RgbImage image = shoot(first_display(), std::nullopt, 1280, 800, {above_->id});
  const Box above = client_box(link(), above_->id);
  const Box below = client_box(link(), below_->id);
  // Where the window beneath lies, it shows; elsewhere the root's background pixmap.
  const int overlap_right = below.x + below.width, overlap_bottom = below.y + below.height;
  EXPECT_TRUE(shows(image, {above.x, above.y, overlap_right - above.x, overlap_bottom - above.y},
                    kMagenta));
  EXPECT_TRUE(
      shows(image,
            {overlap_right + 10, above.y, above.x + above.width - overlap_right - 10, above.height},
            kBackground));
  EXPECT_TRUE(shows(
      image,
      {above.x, overlap_bottom + 10, above.width, above.y + above.height - overlap_bottom - 10},
      kBackground));
  // The others are drawn from their own pixmaps as they show.
  EXPECT_TRUE(shows(image, client_box(link(), solid_->id), kCyan));
  const Box q = client_box(link(), quadrants_->id);
  EXPECT_TRUE(shows(image, {q.x, q.y, q.width / 2, q.height / 2}, kRed));
}

TEST_F(X11ScreensTest, ARegionIsScaledWithItsEdgesInPlace) {
  const Box q = client_box(link(), quadrants_->id);
  const int middle_x = q.x + q.width / 2, middle_y = q.y + q.height / 2;
  ASSERT_TRUE(middle_x > 100 && middle_x < 300 && middle_y > 100 && middle_y < 200);
  const RgbImage image = shoot(first_display(), Rect{100, 100, 200, 100}, 400, 200);
  ASSERT_EQ(image.width, 400);
  ASSERT_EQ(image.height, 200);
  const int edge_x = (middle_x - 100) * 2, edge_y = (middle_y - 100) * 2;
  // The first column of the top row that is green, and the first row of the left column that is
  // blue.
  const auto at = [&](int x, int y) { return image.rgb.data() + (y * image.width + x) * 3; };
  int found_x = -1, found_y = -1;
  for (int x = 0; x < image.width && found_x < 0; ++x) {
    if (at(x, edge_y / 2)[1] > 128) found_x = x;
  }
  for (int y = 0; y < image.height && found_y < 0; ++y) {
    if (at(edge_x / 2, y)[2] > 128) found_y = y;
  }
  EXPECT_NEAR(found_x, edge_x, 2);
  EXPECT_NEAR(found_y, edge_y, 2);
  EXPECT_TRUE(shows(image, {0, 0, edge_x, edge_y}, kRed));
  EXPECT_TRUE(shows(image, {edge_x, edge_y, 400 - edge_x, 200 - edge_y}, kYellow));
}

TEST_F(X11ScreensTest, ThePointerIsNotDrawn) {
  const Box solid = client_box(link(), solid_->id);
  for (const bool composed : {false, true}) {
    SCOPED_TRACE(composed ? "composed" : "read from the screen");
    xcb_connection_t* c = link().xcb();
    xcb_warp_pointer(c, XCB_WINDOW_NONE, link().root(), 0, 0, 0, 0,
                     static_cast<int16_t>(solid.x + solid.width / 2),
                     static_cast<int16_t>(solid.y + solid.height / 2));
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    std::vector<uint32_t> exclude;
    if (composed) exclude.push_back(above_->id);
    EXPECT_TRUE(shows(shoot(first_display(), std::nullopt, 1280, 800, exclude), solid, kCyan));
  }
}

TEST_F(X11ScreensTest, AnExcludedWindowGoneBeforeTheCaptureLeavesItWhole) {
  TestWindow gone = open_test_window({"--colour", "00ff00", "--geometry", "200x100+900+500"});
  auto content = screens_.shareable_content();
  ASSERT_TRUE(content.ok());
  EXPECT_EQ(gone.process->finish(), 0);
  ContentFilter filter{content->displays[0], {{gone.id}, {above_->id}}};
  auto picture = screens_.capture(filter, {std::nullopt, 1280, 800, false});
  ASSERT_TRUE(picture.ok()) << picture.error().message;
  EXPECT_EQ(picture->width, 1280);
  EXPECT_TRUE(shows(*picture, client_box(link(), solid_->id), kCyan));
}

TEST_F(X11ScreensTest, RefusesPicturesItCannotMake) {
  auto content = screens_.shareable_content();
  ASSERT_TRUE(content.ok());
  const ContentFilter filter{content->displays[0], {}};
  struct Case {
    const char* name;
    CaptureConfiguration configuration;
    const char* message;
  } const cases[] = {
      {"too wide",
       {std::nullopt, 16385, 100, false},
       "The capture service cannot make a picture larger than 16384 pixels on a side."},
      {"empty region",
       {Rect{10, 10, 0, 0}, 100, 100, false},
       "The capture service cannot capture an empty part of the display."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto picture = screens_.capture(filter, c.configuration);
    ASSERT_FALSE(picture.ok());
    EXPECT_EQ(picture.error().message, c.message);
  }
  ContentFilter gone{{0xdead, Rect{0, 0, 10, 10}}, {}};
  auto picture = screens_.capture(gone, {std::nullopt, 10, 10, false});
  ASSERT_FALSE(picture.ok());
  EXPECT_EQ(picture.error().message, "The display is no longer connected.");
}

class X11ScreensLostDisplayTest : public DesktopSuite {};

TEST_F(X11ScreensLostDisplayTest, FailsWhileTheDisplayIsGoneAndRecovers) {
  X11Connection connection;
  X11Screens screens(connection);
  auto content = screens.shareable_content();
  ASSERT_TRUE(content.ok());
  const ContentFilter filter{content->displays[0], {}};
  const CaptureConfiguration whole{std::nullopt, 64, 40, false};
  ASSERT_TRUE(screens.capture(filter, whole).ok());

  desktop().kill_server();
  const std::string unreachable = "The X display " + desktop().display() + " cannot be reached.";
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto picture = screens.capture(filter, whole);
    ASSERT_FALSE(picture.ok());
    EXPECT_EQ(picture.error().message, unreachable);
  }
  EXPECT_FALSE(screens.shareable_content().ok());

  desktop().restart_server();
  auto picture = screens.capture(filter, whole);
  ASSERT_TRUE(picture.ok()) << picture.error().message;
  EXPECT_EQ(picture->width, 64);
}

}  // namespace screens_test_local
}  // namespace
}  // namespace tessavant::computer_use
