#include "main/capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

#include "base/testing/result_matchers.h"
#include "main/linux/jpeg_codec.h"
#include "main/simulated/screens.h"

namespace tessavant::computer_use {
namespace {
namespace capture_test_local {

using quom::testing::IsErr;
using Colour = Desktop::Colour;

constexpr Colour kBackground{32, 48, 64};
constexpr Colour kRed{224, 32, 32};
constexpr Colour kGreen{32, 224, 32};

// Passes every call on, noting what the capture asked for, or fails to read the content.
class RecordingScreens final : public Screens {
 public:
  explicit RecordingScreens(Screens& inner) : inner_(inner) {}

  quom::Result<ShareableContent, Failure> shareable_content() override {
    if (content_error) return quom::err(*content_error);
    return inner_.shareable_content();
  }
  quom::Result<RgbImage, Failure> capture(const ContentFilter& f,
                                          const CaptureConfiguration& c) override {
    filter = f;
    configuration = c;
    return inner_.capture(f, c);
  }

  std::optional<Failure> content_error;
  std::optional<ContentFilter> filter;
  std::optional<CaptureConfiguration> configuration;

 private:
  Screens& inner_;
};

// Encodes for real and keeps the picture and the factor it was given.
class RecordingCodec final : public ImageCodec {
 public:
  std::optional<quom::Bytes> jpeg(const RgbImage& i, double factor) override {
    image = i;
    compression_factor = factor;
    return real_.jpeg(i, factor);
  }

  RgbImage image;
  double compression_factor = 0;

 private:
  linux_os::JpegCodec real_;
};

Colour pixel(const RgbImage& image, int64_t x, int64_t y) {
  const uint8_t* p = image.rgb.data() + (y * image.width + x) * 3;
  return {p[0], p[1], p[2]};
}

bool has_colour(const RgbImage& image, Colour colour) {
  for (int64_t y = 0; y < image.height; ++y) {
    for (int64_t x = 0; x < image.width; ++x) {
      if (pixel(image, x, y) == colour) return true;
    }
  }
  return false;
}

Desktop::Window window(uint32_t number, Rect bounds, Colour colour, bool on_screen = true) {
  return {number, 100, bounds, 0, on_screen, colour};
}

class CaptureTest : public ::testing::Test {
 protected:
  // Displays 7 (800 × 600, at the origin) and 8 (to its right); a red window on 7 and a green
  // one above it; an off-screen window; the pointer on display 7.
  Desktop desktop_{Desktop::State{
      {},
      std::nullopt,
      {{7, {0, 0, 800, 600}, {0, 0, 800, 600}, kBackground},
       {8, {800, 0, 100, 100}, {800, 0, 100, 100}, kGreen}},
      {window(41, {100, 100, 400, 300}, kRed), window(42, {400, 300, 100, 100}, kGreen),
       window(43, {0, 0, 800, 600}, kRed, /*on_screen=*/false)},
      {300, 200}}};
  SimulatedScreens simulated_{desktop_, {}};
  RecordingScreens screens_{simulated_};
  RecordingCodec codec_;
  Capture capture_{screens_, codec_};
};

TEST_F(CaptureTest, TakesTheNamedDisplayOrTheFirst) {
  struct Case {
    std::string_view name;
    uint32_t display;
    uint32_t captured;
  };
  const Case cases[] = {{"display 8", 8, 8}, {"display 0", 0, 7}, {"display 7", 7, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto shot = capture_.screenshot(c.display, std::nullopt, 80, 60, {});
    ASSERT_TRUE(shot.ok()) << shot.error();
    EXPECT_EQ(screens_.filter->display.id, c.captured);
    EXPECT_EQ(shot->width, 80);
    EXPECT_EQ(shot->height, 60);
    EXPECT_FALSE(shot->jpeg.empty());
    EXPECT_EQ(pixel(codec_.image, 0, 0), c.captured == 7 ? kBackground : kGreen);
  }
}

TEST_F(CaptureTest, AsksForTheRegionAndSizeWithoutThePointerAtFactorPointEight) {
  const Rect region{100, 100, 400, 300};
  auto shot = capture_.screenshot(7, region, 800, 600, {});
  ASSERT_TRUE(shot.ok()) << shot.error();
  EXPECT_EQ(shot->width, 800);
  EXPECT_EQ(shot->height, 600);
  EXPECT_EQ(screens_.configuration->source_rect, region);
  EXPECT_EQ(screens_.configuration->width, 800);
  EXPECT_EQ(screens_.configuration->height, 600);
  EXPECT_FALSE(screens_.configuration->shows_cursor);
  EXPECT_EQ(codec_.compression_factor, 0.8);
  // The region is the red window with the green one in its bottom-right quarter, scaled by 2.
  EXPECT_EQ(pixel(codec_.image, 10, 10), kRed);
  EXPECT_EQ(pixel(codec_.image, 599, 399), kRed);
  EXPECT_EQ(pixel(codec_.image, 600, 400), kGreen);
  EXPECT_EQ(pixel(codec_.image, 799, 599), kGreen);
  // The pointer at (300, 200) lies inside the region.
  EXPECT_FALSE(has_colour(codec_.image, Colour{255, 0, 255}));
}

TEST_F(CaptureTest, LeavesOutExcludedWindowsThatAreOnScreen) {
  auto shot = capture_.screenshot(7, std::nullopt, 800, 600, {42, 43, 999});
  ASSERT_TRUE(shot.ok()) << shot.error();
  // 43 is off screen and 999 is no window: neither reaches the filter.
  ASSERT_EQ(screens_.filter->excluded.size(), 1u);
  EXPECT_EQ(screens_.filter->excluded[0].number, 42u);
  EXPECT_EQ(pixel(codec_.image, 450, 350), kRed);

  const RgbImage without_42 = codec_.image;
  ASSERT_TRUE(capture_.screenshot(7, std::nullopt, 800, 600, {42}).ok());
  EXPECT_EQ(codec_.image, without_42);
  ASSERT_TRUE(capture_.screenshot(7, std::nullopt, 800, 600, {43, 999}).ok());
  EXPECT_TRUE(screens_.filter->excluded.empty());
  EXPECT_EQ(pixel(codec_.image, 450, 350), kGreen);
}

TEST_F(CaptureTest, Failures) {
  screens_.content_error = Failure{"The content is not available."};
  EXPECT_THAT(capture_.screenshot(7, std::nullopt, 80, 60, {}),
              IsErr(Failure{"The content is not available."}));
  EXPECT_FALSE(screens_.filter);
  screens_.content_error.reset();

  EXPECT_THAT(capture_.screenshot(7, std::nullopt, 0, 60, {}),
              IsErr(Failure{"The screenshot could not be encoded."}));

  Desktop empty;
  SimulatedScreens no_display(empty, {});
  Capture on_empty(no_display, codec_);
  EXPECT_THAT(on_empty.screenshot(0, std::nullopt, 80, 60, {}),
              IsErr(Failure{"No screen is available to capture."}));

  SimulatedScreens denied(desktop_, {"Denied."});
  Capture on_denied(denied, codec_);
  EXPECT_THAT(on_denied.screenshot(7, std::nullopt, 80, 60, {}), IsErr(Failure{"Denied."}));
}

}  // namespace capture_test_local
}  // namespace
}  // namespace tessavant::computer_use
