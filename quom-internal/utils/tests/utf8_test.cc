#include "quom-internal/utils/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace quom {
namespace {
namespace utf8_test_local {

// The scalar count against a character-by-character walk, for texts whose multi-byte characters
// fall inside, across and at the edges of eight-byte words, and for short tails.
TEST(CountUnicodeScalars, CountsEveryCharacterWhereverItsBytesFall) {
  const std::string pieces[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  for (size_t shape = 0; shape < 4 * 4 * 4; ++shape) {
    for (size_t lead = 0; lead < 9; ++lead) {
      std::string text(lead, 'x');
      size_t want = lead;
      // Three characters of the chosen widths, then the same again, across word edges.
      for (int round = 0; round < 2; ++round) {
        for (size_t k = shape, i = 0; i < 3; ++i, k /= 4) {
          text += pieces[k % 4];
          ++want;
        }
      }
      SCOPED_TRACE(::testing::Message() << "shape " << shape << ", lead " << lead);
      EXPECT_EQ(count_unicode_scalars(text), want);
    }
  }
  EXPECT_EQ(count_unicode_scalars(""), 0u);
  EXPECT_EQ(count_unicode_scalars(std::string(64, '\x80')), 0u);
  EXPECT_EQ(count_unicode_scalars(std::string(17, '\xC3')), 17u);
}

}  // namespace utf8_test_local
}  // namespace
}  // namespace quom
