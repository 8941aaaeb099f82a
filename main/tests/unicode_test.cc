#include "main/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace tessavant::computer_use {
namespace {

TEST(LossyUtf8, ReplacesEachMaximalSubpart) {
  struct Case {
    std::string_view name;
    std::string in;
    std::string out;
  };
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const Case cases[] = {
      {"well formed", "h\xC3\xA9 \xF0\x9F\x98\x80", "h\xC3\xA9 \xF0\x9F\x98\x80"},
      {"lone FF", "x\xFF", "x" + r},
      {"F0 80 80 is three parts", "\xF0\x80\x80", r + r + r},
      {"cut-off E1 80 is one", "\xE1\x80", r},
      {"cut-off before ASCII", "\xE1\x80z", r + "z"},
      {"surrogate code point", "\xED\xA0\x80", r + r + r},
      {"overlong", "\xC0\xAF", r + r},
      {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lossy_utf8(c.in), c.out);
  }
}

TEST(LossyUtf8, LongTextsKeepTheirSequencesWhole) {
  // Longer than the 1 MiB pieces ICU is given, with sequences astride every possible cut.
  const std::string unit =
      "\xF0\x9F\x98\x80\xE1\x80"
      "a\x80\x80\x80\x80\x80";
  const std::string r = "\xEF\xBF\xBD";
  const std::string replaced = "\xF0\x9F\x98\x80" + r + "a" + r + r + r + r + r;
  std::string in, expected;
  for (size_t n = 0; n < (size_t{1} << 20) / unit.size() * 3 + 16; ++n) {
    in += unit;
    expected += replaced;
  }
  EXPECT_TRUE(lossy_utf8(in) == expected);
}

}  // namespace
}  // namespace tessavant::computer_use
