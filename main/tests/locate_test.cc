#include "main/accessibility/locate.h"

#include <gtest/gtest.h>

#include <string>

#include "main/tests/ax_machine.h"

namespace tessavant::computer_use {
namespace {
namespace locate_test_local {

using testing::selection;

constexpr std::string_view kField = "the textfield 412/w8131.0";

TEST(Locate, FindsExactlyOneOccurrence) {
  struct Case {
    std::string_view name;
    std::string text;
    Selection selection;
    std::variant<AxRange, std::string> result;
  };
  const Case cases[] = {
      {"twice", "abab", selection("ab"),
       "\"ab\" is in the textfield 412/w8131.0 2 times; give prefix or suffix, the text right "
       "before or after it, to say which."},
      {"with a suffix", "abab", selection("ab", std::nullopt, "ab"), AxRange{0, 2}},
      {"with a prefix", "abab", selection("ab", "ab"), AxRange{2, 2}},
      {"caret after", "abab", selection("ab", std::nullopt, "ab", "after"), AxRange{2, 0}},
      {"caret before", "abab", selection("ab", std::nullopt, "ab", "before"), AxRange{0, 0}},
      {"any other caret word", "abab", selection("ab", std::nullopt, "ab", "After"), AxRange{0, 2}},
      {"overlapping occurrences count", "aaa", selection("aa"),
       "\"aa\" is in the textfield 412/w8131.0 2 times; give prefix or suffix, the text right "
       "before or after it, to say which."},
      {"overlapping with a longer needle", "ababa", selection("aba"),
       "\"aba\" is in the textfield 412/w8131.0 2 times; give prefix or suffix, the text right "
       "before or after it, to say which."},
      {"absent", "abab", selection("zz"), "\"zz\" is not in the textfield 412/w8131.0."},
      {"absent between a prefix and a suffix", "abab", selection("zz", "a"),
       "\"zz\" is not in the textfield 412/w8131.0 between that prefix and suffix."},
      {"present, but not after that prefix", "abab", selection("b", "b"),
       "\"b\" is not in the textfield 412/w8131.0 between that prefix and suffix."},
      {"empty prefix and suffix are no prefix or suffix", "abab", selection("zz", "", ""),
       "\"zz\" is not in the textfield 412/w8131.0."},
      {"UTF-16 units",
       "\xF0\x9F\x98\x80"
       "ab",
       selection("ab"), AxRange{2, 2}},
      {"UTF-16 units of the prefix", "x\xC3\xA9\xF0\x9F\x98\x80!",
       selection("!", "\xF0\x9F\x98\x80"), AxRange{4, 1}},
      {"literal: case counts", "Abab", selection("A"), AxRange{0, 1}},
      {"literal: no normalization", "Cafe\xCC\x81", selection("Caf\xC3\xA9"),
       "\"Caf\xC3\xA9\" is not in the textfield 412/w8131.0."},
      {"an empty needle is nowhere", "abab", selection(""),
       "\"\" is not in the textfield 412/w8131.0."},
      {"an empty text between prefix and suffix", "ab", selection("", "a", "b"), AxRange{1, 0}},
      {"an empty field", "", selection("a"), "\"a\" is not in the textfield 412/w8131.0."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = locate(c.selection, c.text, kField);
    if (const auto* range = std::get_if<AxRange>(&c.result)) {
      ASSERT_TRUE(found.ok()) << found.error();
      EXPECT_EQ(*found, *range);
    } else {
      ASSERT_FALSE(found.ok());
      EXPECT_EQ(found.error().message, std::get<std::string>(c.result));
    }
  }
}

TEST(Locate, TakesTimeInProportionToTheTexts) {
  // A search that compared the needle afresh at every place would take some 10^11 steps here.
  const std::string text(1'000'000, 'a');
  const std::string needle = std::string(500'000, 'a') + "b";
  EXPECT_EQ(locate(selection(needle), text, kField).error().message,
            "\"" + needle + "\" is not in the textfield 412/w8131.0.");
  EXPECT_EQ(locate(selection("aa"), text, kField).error().message,
            "\"aa\" is in the textfield 412/w8131.0 999999 times; give prefix or suffix, the "
            "text right before or after it, to say which.");
}

}  // namespace locate_test_local
}  // namespace
}  // namespace tessavant::computer_use
