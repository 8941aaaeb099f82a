#include "main/unicode.h"

#include <gtest/gtest.h>
#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace tessavant::computer_use {
namespace {
namespace unicode_test_local {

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

std::vector<std::string> clusters_of(std::string_view text) {
  std::vector<std::string> clusters;
  for_each_grapheme_cluster(text, [&](std::string_view c) { clusters.emplace_back(c); });
  return clusters;
}

// The clusters ICU finds in the whole text at once.
std::vector<std::string> clusters_at_once(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  UText* utf8 = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
  ubrk_setUText(it, utf8, &status);
  EXPECT_TRUE(U_SUCCESS(status));
  std::vector<std::string> clusters;
  int32_t start = ubrk_first(it);
  for (int32_t next = ubrk_next(it); next != UBRK_DONE; next = ubrk_next(it)) {
    clusters.push_back(text.substr(start, next - start));
    start = next;
  }
  ubrk_close(it);
  utext_close(utf8);
  return clusters;
}

TEST(GraphemeClusters, UserPerceivedCharacters) {
  struct Case {
    std::string_view name;
    std::string text;
    std::vector<std::string> clusters;
  };
  const std::string family =
      "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  const std::string flag_de = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
  const std::string flag_fr = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
  const Case cases[] = {
      {"empty", "", {}},
      {"precomposed", "h\xC3\xA9llo", {"h", "\xC3\xA9", "l", "l", "o"}},
      {"combining", "e\xCC\x81\xCC\xA7x", {"e\xCC\x81\xCC\xA7", "x"}},
      {"zero-width joiner sequence", family + "a", {family, "a"}},
      {"flags pair up", flag_de + flag_fr, {flag_de, flag_fr}},
      {"CR LF is one, LF CR two", "\r\n\n\r", {"\r\n", "\n", "\r"}},
      {"Hangul syllable from jamo",
       "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8",
       {"\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clusters_of(c.text), c.clusters);
  }
}

TEST(GraphemeClusters, LongTextsBreakAsTheyWouldAtOnce) {
  // Several MiB of characters that join with their neighbours, so that clusters straddle the cuts
  // between the pieces ICU is given: flags (which pair up from the start of a run), combining
  // marks, joiners and emoji, line ends.
  const std::vector<std::string> palette = {
      "a",
      "\xCC\x81",
      "\xE2\x80\x8D",
      "\xF0\x9F\x91\xA9",
      "\xF0\x9F\x87\xA9",
      "\xF0\x9F\x87\xA9",
      "\xF0\x9F\x87\xA9",
      "\r",
      "\n",
      "\xE1\x84\x80",
      "\xE1\x85\xA1",
      "\xC3\xA9",
  };
  std::mt19937 random(20240611);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::string text;
    while (text.size() < (size_t{3} << 20)) {
      const std::string& piece = palette[random() % palette.size()];
      // Long runs of one kind, flags above all, make the cuts land inside them.
      for (size_t n = random() % 4 == 0 ? random() % 5000 : 1; n > 0; --n) text += piece;
    }
    EXPECT_TRUE(clusters_of(text) == clusters_at_once(text));
  }
}

TEST(GraphemeClusters, AClusterLongerThanAPieceComesInPieces) {
  std::string text = "e";
  for (int i = 0; i < 800000; ++i) text += "\xCC\x81";  // 1.6 MB of one cluster
  text += "x";
  const std::vector<std::string> clusters = clusters_of(text);
  ASSERT_GE(clusters.size(), 3u);
  EXPECT_EQ(clusters.back(), "x");
  std::string joined;
  for (const std::string& c : clusters) joined += c;
  EXPECT_TRUE(joined == text);
}

TEST(Utf16Units, ConvertsAndReplaces) {
  EXPECT_EQ(utf16_units("h\xC3\xA9"), u"h\u00E9");
  EXPECT_EQ(utf16_units("\xF0\x9F\x98\x80"), u"\U0001F600");
  EXPECT_EQ(utf16_units(std::string("a\xFF") + "b"), u"a\uFFFDb");
  EXPECT_EQ(utf16_units(""), u"");
  const std::string long_text(size_t{3} << 20, 'z');
  EXPECT_TRUE(utf16_units(long_text) == std::u16string(long_text.size(), u'z'));
}

TEST(TrimWhiteSpace, RemovesWhiteSpaceAndLineBreaksAtBothEnds) {
  struct Case {
    std::string_view name, in, out;
  };
  const Case cases[] = {
      {"nothing to trim", "a b", "a b"},
      {"ASCII", " \t\r\n a b \n\v\f", "a b"},
      {"only white space", " \n\u3000 ", ""},
      {"empty", "", ""},
      {"Unicode white space", "\u00A0\u2028x\u3000\u0085", "x"},
      {"a four-byte character last", " \U0001F600", "\U0001F600"},
      {"a two-byte character after white space", "\u00E9 ", "\u00E9"},
      {"a replacement stops the trim", "\uFFFD ", "\uFFFD"},
      {"a cut-off sequence stops the trim", " \xE3\x80", "\xE3\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trim_white_space(c.in), c.out);
  }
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

}  // namespace unicode_test_local
}  // namespace
}  // namespace tessavant::computer_use
