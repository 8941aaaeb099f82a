#include "formats/xlsx_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tessavant::formats {
namespace {

TEST(XlsxText, EscapesWhatXmlCannotHoldAndReadsItBack) {
  struct Case {
    std::string_view name;
    std::string text;
    std::string escaped;
  };
  const Case kCases[] = {
      {"plain", "abc <&>", "abc <&>"},
      {"tab and line feed stay", "a\tb\nc", "a\tb\nc"},
      {"carriage return", "a\rb", "a_x000D_b"},
      {"NUL and escape", std::string("\0\x1b", 2), "_x0000__x001B_"},
      {"U+FFFE and U+FFFF", "\xEF\xBF\xBE\xEF\xBF\xBF", "_xFFFE__xFFFF_"},
      {"a text that looks like an escape", "_x0041_ _x00e9_", "_x005F_x0041_ _x005F_x00e9_"},
      {"underscores that begin no escape", "_x004_ x_ _xZZZZ_ __", "_x004_ x_ _xZZZZ_ __"},
      {"other characters", "é € 😀", "é € 😀"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(xlsx_escaped(c.text), c.escaped);
    EXPECT_EQ(xlsx_unescaped(c.escaped), c.text);
  }
}

TEST(XlsxText, ReadsEscapesOfOtherWriters) {
  struct Case {
    std::string_view name;
    std::string escaped;
    std::string text;
  };
  const Case kCases[] = {
      {"lower-case digits", "_x000d_", "\r"},
      {"a character of the basic plane", "_x00E9__x20AC_", "é€"},
      {"a surrogate pair", "_xD83D__xDE00_", "😀"},
      {"a lone high surrogate", "_xD83D_x", "\uFFFDx"},
      {"a lone low surrogate", "_xDE00_", "\uFFFD"},
      {"a cut escape", "_x00E9", "_x00E9"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(xlsx_unescaped(c.escaped), c.text);
  }
}

TEST(XlsxText, BytesThatAreNotUtf8) {
  EXPECT_EQ(xlsx_escaped("a\xED\xA0\x80z\xFF"), "a\uFFFD\uFFFD\uFFFDz\uFFFD");
}

}  // namespace
}  // namespace tessavant::formats
