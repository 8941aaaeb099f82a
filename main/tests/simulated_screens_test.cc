#include "main/simulated/screens.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/testing/result_matchers.h"
#include "main/area_scale.h"
#include "main/simulated/fixture.h"
#include "main/tests/manual_queue.h"
#include "main/tests/temp_dir.h"

namespace tessavant::computer_use {
namespace {
namespace simulated_screens_test_local {

using nlohmann::json;
using quom::testing::IsErr;
using Colour = Desktop::Colour;

constexpr Colour kBlack{0, 0, 0};
constexpr Colour kWhite{255, 255, 255};
constexpr Colour kBlue{0, 0, 200};
constexpr Colour kRed{224, 32, 32};
constexpr Colour kMagenta{255, 0, 255};

Colour pixel(const RgbImage& image, int64_t x, int64_t y) {
  const uint8_t* p = image.rgb.data() + (y * image.width + x) * 3;
  return {p[0], p[1], p[2]};
}

// A row of one picture as letters: "." background, "r" red, "b" blue, "m" magenta.
std::string row(const RgbImage& image, int64_t y) {
  std::string out;
  for (int64_t x = 0; x < image.width; ++x) {
    const Colour c = pixel(image, x, y);
    out += c == kRed ? 'r' : c == kBlue ? 'b' : c == kMagenta ? 'm' : c == kWhite ? '.' : '?';
  }
  return out;
}

class SimulatedScreensTest : public ::testing::Test {
 protected:
  // Display 5 is 12 × 4 points at (100, 50), white; windows back to front.
  SimulatedScreensTest() {
    desktop_.with([](Desktop::State& s) {
      s.displays = {{5, {100, 50, 12, 4}, {100, 50, 12, 4}, kWhite}};
      s.windows = {{1, 10, {101, 50, 6, 3}, 0, true, kRed},
                   {2, 10, {104, 51, 4, 3}, 0, true, kBlue},
                   {3, 10, {100, 50, 12, 4}, 0, false, kBlack},
                   {4, 10, {110, 52, 5, 5}, 0, true, kRed}};
      s.pointer = {111, 53};
    });
  }

  quom::Result<RgbImage, Failure> capture(std::vector<uint32_t> excluded = {},
                                          std::optional<Rect> from = std::nullopt,
                                          int64_t width = 12, int64_t height = 4,
                                          bool shows_cursor = false) {
    ContentFilter filter{{5, {100, 50, 12, 4}}, {}};
    for (uint32_t n : excluded) filter.excluded.push_back({n});
    return screens_.capture(filter, {from, width, height, shows_cursor});
  }

  Desktop desktop_;
  SimulatedScreens screens_{desktop_, {}};
};

TEST_F(SimulatedScreensTest, ContentIsTheDisplaysAndTheOnScreenWindowsInOrder) {
  auto content = screens_.shareable_content();
  ASSERT_TRUE(content.ok());
  EXPECT_THAT(content->displays,
              ::testing::ElementsAre(ShareableContent::Display{5, {100, 50, 12, 4}}));
  EXPECT_THAT(content->windows,
              ::testing::ElementsAre(ShareableContent::Window{1}, ShareableContent::Window{2},
                                     ShareableContent::Window{4}));
}

TEST_F(SimulatedScreensTest, ComposesWindowsBackToFrontWithoutTheExcluded) {
  struct Case {
    std::string_view name;
    std::vector<uint32_t> excluded;
    bool shows_cursor;
    std::array<std::string, 4> rows;
  };
  const Case cases[] = {
      {"all", {}, false, {".rrrrrr.....", ".rrrbbbb....", ".rrrbbbb..rr", "....bbbb..rr"}},
      {"without the blue",
       {2},
       false,
       {".rrrrrr.....", ".rrrrrr.....", ".rrrrrr...rr", "..........rr"}},
      // The pointer's 9 × 9 square is centred on (11, 3) and cut by the display's edges.
      {"with the pointer",
       {1, 2},
       true,
       {".......mmmmm", ".......mmmmm", ".......mmmmm", ".......mmmmm"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto picture = capture(c.excluded, std::nullopt, 12, 4, c.shows_cursor);
    ASSERT_TRUE(picture.ok()) << picture.error();
    ASSERT_EQ(picture->width, 12);
    ASSERT_EQ(picture->height, 4);
    for (int64_t y = 0; y < 4; ++y) EXPECT_EQ(row(*picture, y), c.rows[y]) << "row " << y;
  }
}

TEST_F(SimulatedScreensTest, ScalesTheSourceRectangleByAreaAveraging) {
  // Columns 4..7 of row 1 are blue, the rest white: the 8 × 2 points from (2, 1), halved, average
  // pairs of columns; 3 × 1 from (3, 1) averages thirds of 2.67 points.
  auto halved = capture({1, 4}, Rect{2, 1, 8, 2}, 4, 1);
  ASSERT_TRUE(halved.ok());
  EXPECT_EQ(pixel(*halved, 0, 0), (Colour{255, 255, 255}));
  EXPECT_EQ(pixel(*halved, 1, 0), (Colour{0, 0, 200}));
  EXPECT_EQ(pixel(*halved, 3, 0), (Colour{255, 255, 255}));

  // One output pixel over white 1 point and blue 1 point of 2.
  auto mixed = capture({1, 4}, Rect{3, 1, 2, 1}, 1, 1);
  ASSERT_TRUE(mixed.ok());
  EXPECT_EQ(pixel(*mixed, 0, 0), (Colour{128, 128, 228}));

  // Beyond the display is black: half of this pixel lies left of it.
  auto outside = capture({1, 2, 4}, Rect{-1, 0, 2, 1}, 1, 1);
  ASSERT_TRUE(outside.ok());
  EXPECT_EQ(pixel(*outside, 0, 0), (Colour{128, 128, 128}));

  // Enlarging repeats pixels.
  auto enlarged = capture({}, Rect{3, 1, 2, 1}, 4, 2);
  ASSERT_TRUE(enlarged.ok());
  EXPECT_EQ(row(*enlarged, 0), "rrbb");
  EXPECT_EQ(row(*enlarged, 1), "rrbb");
}

TEST_F(SimulatedScreensTest, SizesAndErrors) {
  EXPECT_THAT(capture({}, std::nullopt, 0, 4), quom::testing::IsOkAndHolds(RgbImage{}));
  EXPECT_THAT(capture({}, std::nullopt, 12, -3), quom::testing::IsOkAndHolds(RgbImage{}));
  const Failure too_large{
      "The capture service cannot make a picture larger than 16384 pixels on a side."};
  EXPECT_THAT(capture({}, std::nullopt, 16385, 1), IsErr(too_large));
  EXPECT_THAT(capture({}, std::nullopt, 1, 16385), IsErr(too_large));
  auto widest = capture({}, std::nullopt, 16384, 1);
  ASSERT_TRUE(widest.ok());
  EXPECT_EQ(widest->rgb.size(), 16384u * 3);

  const Failure empty{"The capture service cannot capture an empty part of the display."};
  for (const Rect& from : {Rect{0, 0, 0, 4}, Rect{0, 0, 12, -1}, Rect{1e308, 0, 1e308, 1}}) {
    SCOPED_TRACE(from.x);
    EXPECT_THAT(capture({}, from), IsErr(empty));
  }
  // Vast and tiny rectangles stay within the display's pixels.
  EXPECT_TRUE(capture({}, Rect{-1e300, -1e300, 2e300, 2e300}, 3, 3).ok());
  EXPECT_TRUE(capture({}, Rect{1, 1, 1e-300, 1e-300}, 3, 3).ok());

  desktop_.with([](Desktop::State& s) { s.displays.clear(); });
  EXPECT_THAT(capture(), IsErr(Failure{"The display is no longer connected."}));
}

TEST(SimulatedScreensFixture, DisplayColourAndCaptureError) {
  testing::TempDir dir;
  testing::ManualQueue main;
  const std::string path = dir.path("desktop.json");
  testing::write_file(path, json{{"captureError", "Denied."},
                                 {"displays",
                                  {{{"id", 1},
                                    {"frame", {{"x", 0}, {"y", 0}, {"width", 2}, {"height", 2}}},
                                    {"colour", {1, 2, 3}}}}}}
                                .dump());
  auto machine = Simulation::load_file(path, main);
  ASSERT_TRUE(machine.ok()) << machine.error();
  EXPECT_EQ((*machine)->desktop().snapshot().displays[0].colour, (Colour{1, 2, 3}));
  EXPECT_THAT((*machine)->screens().capture({{1, {0, 0, 2, 2}}, {}}, {std::nullopt, 2, 2, false}),
              IsErr(Failure{"Denied."}));

  testing::write_file(path, R"({"captureError": 5})");
  auto bad = Simulation::load_file(path, main);
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.error(), ::testing::EndsWith(R"("captureError" is not a string.)"));
}

}  // namespace simulated_screens_test_local
}  // namespace
}  // namespace tessavant::computer_use
