#include "main/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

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

TEST(Shorten, KeepsTheFirstClustersOfLongTexts) {
  const auto times = [](std::string_view unit, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += unit;
    return out;
  };
  const std::string ellipsis = "\u2026";
  const std::string e_acute = "e\xCC\x81";  // e and U+0301: one cluster of two code points
  const std::string family =
      "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  struct Case {
    std::string_view name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"500 ASCII", times("a", 500), times("a", 500)},
      {"501 ASCII", times("a", 501), times("a", 500) + ellipsis},
      {"600 decomposed é", times(e_acute, 600), times(e_acute, 500) + ellipsis},
      {"500 decomposed é", times(e_acute, 500), times(e_acute, 500)},
      {"family emoji are one cluster each", times(family, 501), times(family, 500) + ellipsis},
      {"CR LF is one cluster", times("\r\n", 500), times("\r\n", 500)},
      {"an ellipsis of its own counts", times("a", 500) + ellipsis, times("a", 500) + ellipsis},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(shorten(c.in) == c.out);
  }
}

TEST(Folding, LowerCaseAndNormalForm) {
  EXPECT_EQ(lowercase("Notes"), "notes");
  EXPECT_EQ(lowercase("\xC3\x89"
                      "COLE"),
            "\xC3\xA9"
            "cole");                              // ÉCOLE
  EXPECT_EQ(lowercase("\xC4\xB0"), "i\xCC\x87");  // İ in the root locale
  EXPECT_EQ(lowercase("\xCE\xA3\xCE\x91\xCE\xA3"), "\xCF\x83\xCE\xB1\xCF\x82");  // final sigma
  EXPECT_EQ(nfc("Cafe\xCC\x81"), "Caf\xC3\xA9");
  EXPECT_EQ(nfc("Caf\xC3\xA9"), "Caf\xC3\xA9");
  EXPECT_EQ(nfc(""), "");
}

}  // namespace
}  // namespace tessavant::computer_use
