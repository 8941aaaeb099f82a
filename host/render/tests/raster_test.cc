#include "host/render/raster.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <hb.h>

#include <cmath>
#include <limits>
#include <string>

#include "engine/layout/fonts.h"
#include "host/render/png.h"
#include "host/render/scene.h"
#include "host/render/tests/render_fixture.h"

namespace tessavant::host::render {
namespace {
namespace raster_test_local {

using namespace render_fixture;

constexpr Color kWhite{255, 255, 255, 255};

Picture blank(float width = 100, float height = 100) {
  Picture p;
  p.width = width;
  p.height = height;
  p.pages = 1;
  return p;
}

Image drawn(const Picture& picture) {
  auto image = rasterise(picture);
  EXPECT_TRUE(image.ok()) << image.error().chain();
  return image.ok() ? std::move(image).value() : Image{};
}

// How many pixels of the region [x0, x1) × [y0, y1) are not white.
size_t ink(const Image& image, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
  size_t n = 0;
  for (uint32_t y = y0; y < std::min(y1, image.height); ++y) {
    for (uint32_t x = x0; x < std::min(x1, image.width); ++x) n += image.at(x, y) != kWhite;
  }
  return n;
}

TEST(Raster, PicturesAreOneAndAHalfPixelsPerPointOnOpaqueWhite) {
  const Image image = drawn(blank(612, 792));
  EXPECT_EQ(image.width, 918u);
  EXPECT_EQ(image.height, 1188u);
  EXPECT_EQ(ink(image, 0, 0, image.width, image.height), 0u);
  // Rounded up.
  const Image odd = drawn(blank(0.1f, 3));
  EXPECT_EQ(odd.width, 1u);
  EXPECT_EQ(odd.height, 5u);
  for (const Picture& empty : {blank(0, 10), blank(10, 0), blank(float(1 << 29), 1),
                               blank(std::numeric_limits<float>::quiet_NaN(), 10), blank(-3, 10)}) {
    const auto result = rasterise(empty);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().chain(), "the picture is empty");
  }
}

TEST(Raster, RectanglesAreFilledThenStroked) {
  Picture p = blank();
  p.items.push_back(rect(10, 10, 30, 30, Color{255, 0, 0, 255}));
  // Half-transparent blue over the red's right half.
  p.items.push_back(rect(20, 10, 40, 30, Color{0, 0, 255, 128}));
  // Stroked only: the inside stays white.
  p.items.push_back(rect(50, 50, 90, 90, std::nullopt, Stroke{{0, 128, 0, 255}, 2}));
  // An oval fills its middle, not its corners.
  p.items.push_back(rect(10, 60, 40, 90, Color{0, 0, 0, 255}, std::nullopt, true));
  const Image image = drawn(p);
  EXPECT_EQ(image.at(22, 30), (Color{255, 0, 0, 255}));
  EXPECT_EQ(image.at(37, 30), (Color{127, 0, 128, 255}));
  EXPECT_EQ(image.at(52, 30), (Color{127, 127, 255, 255}));
  EXPECT_EQ(image.at(105, 105), kWhite);
  EXPECT_EQ(image.at(75, 105), (Color{0, 128, 0, 255}));  // on the top edge, 3 pixels wide
  EXPECT_EQ(image.at(37, 112), (Color{0, 0, 0, 255}));
  EXPECT_EQ(image.at(16, 91), kWhite);
  EXPECT_EQ(image.at(58, 133), kWhite);
}

TEST(Raster, InvalidRectanglesAreSkipped) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  Picture p = blank();
  const Color black{0, 0, 0, 255};
  const Stroke line{black, 1};
  for (const Rectangle& r : {rect(30, 10, 20, 20, black, line), rect(10, 30, 20, 20, black, line),
                             rect(nan, 10, 20, 20, black), rect(10, 10, inf, 20, black),
                             rect(-inf, 10, 20, 20, black, line, true)}) {
    p.items.push_back(r);
  }
  EXPECT_EQ(ink(drawn(p), 0, 0, 150, 150), 0u);
  // A rectangle of no width still strokes its line.
  p.items.push_back(rect(50, 10, 50, 60, std::nullopt, line));
  EXPECT_GT(ink(drawn(p), 70, 20, 80, 85), 0u);
}

TEST(Raster, GlyphsBlendTheirCoverageByTheRunsAlpha) {
  // The stem of a 200-point "I" covers whole pixels.
  Picture p = blank(200, 220);
  p.items.push_back(inter_glyph(U'I', 20, 200, 200, {0, 0, 255, 128}));
  const Image image = drawn(p);
  // Find a pixel of full cover: the darkest one.
  Color darkest = kWhite;
  for (uint32_t x = 0; x < image.width; ++x) {
    const Color c = image.at(x, 150);
    if (c.r < darkest.r) darkest = c;
  }
  // weight 128/255: 255 × (1 − 128/255) = 127 for red and green, blue stays 255.
  EXPECT_EQ(darkest, (Color{127, 127, 255, 255}));
  // Nothing above the cap height or left of the origin.
  EXPECT_EQ(ink(image, 0, 0, image.width, 40), 0u);
  EXPECT_EQ(ink(image, 0, 0, 29, image.height), 0u);
}

TEST(Raster, BoldThickensAndSlantLeansTheGlyph) {
  const auto stem_pixels = [](bool bold, std::optional<float> skew) {
    Picture p = blank(100, 100);
    Glyphs g = inter_glyph(U'I', 30, 80, 60, {0, 0, 0, 255});
    g.run.embolden = bold;
    g.run.skew = skew;
    p.items.push_back(g);
    return drawn(p);
  };
  const Image plain = stem_pixels(false, std::nullopt);
  const Image bold = stem_pixels(true, std::nullopt);
  const Image slanted = stem_pixels(false, 20.f);
  EXPECT_GT(ink(bold, 0, 0, 150, 150), ink(plain, 0, 0, 150, 150) * 11 / 10);
  // The slanted stem's top moves right and its foot stays.
  const auto leftmost = [](const Image& image, uint32_t y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      if (image.at(x, y) != kWhite) return x;
    }
    return image.width;
  };
  EXPECT_GT(leftmost(slanted, 60), leftmost(plain, 60) + 10);
  EXPECT_NEAR(double(leftmost(slanted, 119)), double(leftmost(plain, 119)), 1);
}

TEST(Raster, GlyphsAreClippedAndBadRunsSkipped) {
  Picture p = blank(50, 50);
  // Outside the picture, huge, far away, not a font.
  p.items.push_back(inter_glyph(U'I', -100, 40, 20, {0, 0, 0, 255}));
  p.items.push_back(inter_glyph(U'I', 10, 1e30f, 20, {0, 0, 0, 255}));
  p.items.push_back(inter_glyph(U'I', 10, 40, 1e9f, {0, 0, 0, 255}));
  Glyphs junk = inter_glyph(U'I', 10, 40, 20, {0, 0, 0, 255});
  const std::string not_a_font = "wOFF and then nothing a font scaler could read";
  junk.run.font_data = {reinterpret_cast<const unsigned char*>(not_a_font.data()),
                        not_a_font.size()};
  p.items.push_back(junk);
  junk.run.font_data = junk.run.font_data.first(3);
  p.items.push_back(junk);
  // A signature with nothing after it.
  static const unsigned char kTruncated[] = {0, 1, 0, 0, 0, 9};
  junk.run.font_data = kTruncated;
  p.items.push_back(junk);
  Glyphs missing = inter_glyph(U'I', 10, 40, 20, {0, 0, 0, 255});
  missing.run.glyphs[0].id = 1u << 30;
  missing.run.coords = {16384, -16384, 5, 7, 9};  // more coordinates than axes
  p.items.push_back(missing);
  EXPECT_EQ(ink(drawn(p), 0, 0, 75, 75), 0u);

  // A glyph far larger than the picture, its stem over the whole picture, is drawn in the
  // picture's memory.
  const engine::fonts::Fonts fonts = engine::fonts::Fonts::default_();
  const engine::fonts::FontFile& inter = fonts.face(engine::fonts::kInterRegular).first();
  hb_codepoint_t id = 0;
  hb_glyph_extents_t extents;
  ASSERT_TRUE(hb_font_get_nominal_glyph(inter.font, U'I', &id));
  ASSERT_TRUE(hb_font_get_glyph_extents(inter.font, id, &extents));
  const float size = 3000;
  const float middle = (extents.x_bearing + extents.width / 2.f) / float(inter.upem) * size;
  Picture big = blank(50, 50);
  big.items.push_back(inter_glyph(U'I', 25 - middle, 2000, size, {0, 0, 0, 255}));
  EXPECT_EQ(ink(drawn(big), 0, 0, 75, 75), 75u * 75);
}

TEST(Png, HoldsThePictureAsRgba) {
  Picture p = blank(30, 20);
  p.items.push_back(rect(0, 0, 10, 20, Color{10, 20, 30, 255}));
  const auto bytes = png(p);
  ASSERT_TRUE(bytes.ok()) << bytes.error().chain();
  EXPECT_EQ(bytes->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  const Image read = decode_png(*bytes);
  const Image image = drawn(p);
  EXPECT_EQ(read.width, 45u);
  EXPECT_EQ(read.height, 30u);
  EXPECT_EQ(read.rgba, image.rgba);
  EXPECT_EQ(read.at(3, 3), (Color{10, 20, 30, 255}));

  const auto empty = png(blank(0, 0));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().chain(), "the picture is empty");
  // The encoder's own refusals come wrapped.
  const auto no_width = encode_png(Image{0, 2, {}});
  ASSERT_FALSE(no_width.ok());
  EXPECT_EQ(no_width.error().chain(), "the picture could not be encoded: Invalid IHDR data");
  const auto short_pixels = encode_png(Image{2, 2, {1, 2, 3}});
  ASSERT_FALSE(short_pixels.ok());
  EXPECT_EQ(short_pixels.error().chain(),
            "the picture could not be encoded: the pixels do not match the size");
}

TEST(Png, TextAndWorkbookPagesHaveTheirSizesAndInkWhereExpected) {
  const engine::sheet::ComputedValues none;
  const engine::Document text = text_document("<document>\n<p>A short paragraph.</p>\n</document>");
  const Image page = decode_png(png(*scene(text, 1, none)).value());
  ASSERT_EQ(page.width, 918u);
  ASSERT_EQ(page.height, 1188u);
  // The margins stay white (108 pixels, less one for anti-aliasing); the first line's band,
  // 11 points at 1.5 line height from the top margin, is not.
  const size_t all = ink(page, 0, 0, 918, 1188);
  EXPECT_EQ(all, ink(page, 107, 107, 811, 1081));
  EXPECT_GT(ink(page, 108, 108, 810, 108 + 25), 100u);
  EXPECT_EQ(all, ink(page, 108, 100, 810, 108 + 25));

  const engine::Document book = engine::Document::new_(engine::Kind::Sheet);
  const Image sheet = decode_png(png(*scene(book, 1, none)).value());
  ASSERT_EQ(sheet.width, 1188u);
  ASSERT_EQ(sheet.height, 918u);
  EXPECT_GT(ink(sheet, 54, 36, 400, 72), 50u);  // the sheet name
  // The one box: its lines light grey and neutral, nothing else drawn.
  size_t grey = 0;
  for (uint32_t y = 0; y < sheet.height; ++y) {
    for (uint32_t x = 0; x < sheet.width; ++x) {
      const Color c = sheet.at(x, y);
      if (c == kWhite || y < 72) continue;
      ++grey;
      EXPECT_TRUE(c.r == c.g && c.g == c.b && c.r >= 215 && c.a == 255) << x << "," << y;
      EXPECT_TRUE((x >= 53 && x <= 55) || (x >= 221 && x <= 223) || (y >= 89 && y <= 91) ||
                  (y >= 119 && y <= 121))
          << x << "," << y;
    }
  }
  EXPECT_GT(grey, 2u * 168 + 2u * 30);
}

}  // namespace raster_test_local
}  // namespace
}  // namespace tessavant::host::render
