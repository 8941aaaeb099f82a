#include "engine/geometry.h"

#include <gtest/gtest.h>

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

}  // namespace geometry_test_local
}  // namespace
}  // namespace tessavant::engine::geometry
