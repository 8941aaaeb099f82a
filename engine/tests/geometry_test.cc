#include "engine/geometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tessavant::engine::geometry {
namespace {
namespace geometry_test_local {

TEST(Color, ParseAndTextForm) {
  struct Case {
    std::string_view text;
    std::optional<Color> colour;
    std::string_view printed;  // empty: prints as the input
  };
  const Case kCases[] = {
      {"#FF0000", Color{255, 0, 0, 255}, "#ff0000"},
      {"#ff0000", Color{255, 0, 0, 255}, ""},
      {"#ff000080", Color{255, 0, 0, 128}, ""},
      {"#ff0000ff", Color{255, 0, 0, 255}, "#ff0000"},
      {"#+f0000", Color{15, 0, 0, 255}, "#0f0000"},
      {"#fff", std::nullopt, ""},
      {"red", std::nullopt, ""},
      {"ff0000", std::nullopt, ""},
      {"#0\xc3\xa9"
       "000",
       std::nullopt, ""},
      {"#ff00zz", std::nullopt, ""},
      {"#ff0000f", std::nullopt, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    auto got = Color::parse(c.text);
    EXPECT_EQ(got, c.colour);
    if (got) {
      EXPECT_EQ(got->to_string(), c.printed.empty() ? c.text : c.printed);
    }
  }
}

TEST(RoundHundredths, HalvesGoAwayFromZero) {
  struct Case {
    float in;
    double out;  // the float nearest this
  };
  const Case kCases[] = {
      {10.125f, 10.13},
      {-10.125f, -10.13},
      {0.375f, 0.38},
      {-0.375f, -0.38},
      {0.005f, 0.0},  // the float nearest 0.005 lies below it
      {80.0f, 80.0},
      {1.004f, 1.0},
      {1.006f, 1.01},
      {123456.78f, 123456.78},
      {16777216.0f, 16777216.0},
      {3.0e38f, 3.0e38},
      {0.0f, 0.0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(round_hundredths(c.in), static_cast<float>(c.out));
  }
  EXPECT_TRUE(std::isnan(round_hundredths(NAN)));
  EXPECT_EQ(round_hundredths(INFINITY), INFINITY);
  EXPECT_EQ(round_hundredths(-INFINITY), -INFINITY);
  EXPECT_TRUE(std::signbit(round_hundredths(-0.001f)));
}

}  // namespace geometry_test_local
}  // namespace
}  // namespace tessavant::engine::geometry
