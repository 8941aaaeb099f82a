#include "base/quote_escaped.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace quom {
namespace {
namespace quote_escaped_test_local {

TEST(QuoteEscaped, EscapesQuotesBackslashesAndControlCharacters) {
  struct Case {
    std::string_view name;
    std::string in;
    std::string_view want;
  };
  const Case kCases[] = {
      {"empty", "", R"("")"},
      {"plain", "abc", R"("abc")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"named controls", "\n\r\t", R"("\n\r\t")"},
      {"nul", std::string("a\0b", 3), R"("a\0b")"},
      {"other controls and DEL", "\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"UTF-8 as is", "\xC3\xA9\xF0\x9F\x99\x82", "\"\xC3\xA9\xF0\x9F\x99\x82\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quote_escaped(c.in), c.want);
  }
}

}  // namespace quote_escaped_test_local
}  // namespace
}  // namespace quom
