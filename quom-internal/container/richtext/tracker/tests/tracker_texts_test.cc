// The tracker's text store: pieces of about 256 bytes, index ranges, lookups across pieces in
// one-byte and multi-byte texts, and the stops for overflow, wrong counts and ranges past the end.
#include "quom-internal/container/richtext/tracker/tracker_texts.h"

#include <gtest/gtest.h>

#include <string>

#include "quom-internal/utils/utf8.h"

namespace quom::richtext {
namespace {
namespace tracker_texts_test_local {

// "é" is two bytes.
std::string mixed(size_t chars) {
  std::string s;
  for (size_t i = 0; i < chars; ++i) s += i % 3 == 0 ? "\xC3\xA9" : std::string(1, 'a' + i % 26);
  return s;
}

std::string joined(const TrackerTexts& texts, uint32_t start, uint32_t end) {
  std::string out;
  for (const ArenaByteSlice& s : texts.slices(start, end)) out += s.bytes();
  return out;
}

struct Store {
  ArenaByteSlice push(std::string_view text) {
    const uint32_t start = bytes.size();
    bytes.push(text);
    return bytes.slice(start, bytes.size());
  }
  AppendOnlyBytes bytes;
};

TEST(TrackerTexts, CutsOnlyLongMultiByteTexts) {
  Store store;
  TrackerTexts texts;
  EXPECT_EQ(texts.push(store.push(std::string(300, 'x')), 300),
            (std::pair<uint32_t, uint32_t>{0, 300}));
  EXPECT_EQ(texts.pieces().size(), 1u);

  const std::string m = mixed(220);  // 294 bytes
  ASSERT_GT(m.size(), 256u);
  const auto n = static_cast<uint32_t>(count_unicode_scalars(m));
  EXPECT_EQ(texts.push(store.push(m), n), (std::pair<uint32_t, uint32_t>{300, 300 + n}));
  ASSERT_EQ(texts.pieces().size(), 3u);
  const size_t first = texts.pieces()[1].text.size();
  EXPECT_GE(first, 256u);
  EXPECT_LE(first, 259u);
  EXPECT_EQ(texts.pieces()[2].start, 300 + count_unicode_scalars(texts.pieces()[1].text.bytes()));
  EXPECT_EQ(texts.push(store.push(""), 0), (std::pair<uint32_t, uint32_t>{300 + n, 300 + n}));
  EXPECT_EQ(texts.pieces().size(), 3u);

  const std::string short_mixed = mixed(20);  // 27 bytes
  EXPECT_EQ(texts.push(store.push(short_mixed), 20),
            (std::pair<uint32_t, uint32_t>{300 + n, 320 + n}));
  ASSERT_EQ(texts.pieces().size(), 4u);
  EXPECT_EQ(texts.pieces()[3].text.bytes(), short_mixed);
  EXPECT_EQ(joined(texts, 301 + n, 320 + n), short_mixed.substr(2));
}

TEST(TrackerTexts, LooksUpRangesAcrossPieces) {
  Store store;
  TrackerTexts texts;
  const std::string ascii = "hello world";
  const std::string m = mixed(400);
  texts.push(store.push(ascii), static_cast<uint32_t>(ascii.size()));
  texts.push(store.push(m), static_cast<uint32_t>(count_unicode_scalars(m)));
  const std::string all = ascii + m;
  // Code point offsets of `all`, to cut the expected texts.
  std::vector<size_t> at;
  for (size_t i = 0; i < all.size(); ++i) {
    if ((static_cast<unsigned char>(all[i]) & 0xC0) != 0x80) at.push_back(i);
  }
  at.push_back(all.size());
  const std::pair<uint32_t, uint32_t> kRanges[] = {{0, 5},     {6, 11},   {3, 20},  {11, 12},
                                                   {200, 300}, {10, 411}, {0, 411}, {7, 7}};
  for (const auto& [start, end] : kRanges) {
    SCOPED_TRACE(std::to_string(start) + ".." + std::to_string(end));
    ASSERT_LE(end, texts.len());
    EXPECT_EQ(joined(texts, start, end), all.substr(at[start], at[end] - at[start]));
  }
  EXPECT_TRUE(texts.slices(5, 5).empty());
}

TEST(TrackerTextsDeathTest, StopsOnOverflowWrongCountsAndRangesPastTheEnd) {
  Store store;
  const ArenaByteSlice x = store.push("x");
  EXPECT_DEATH(
      {
        TrackerTexts texts;
        texts.push(x, 0xFFFFFFFC);  // the index would reach the chunk markers
      },
      "rich-text tracker text exceeds the u32 index space");
  EXPECT_DEATH(
      {
        TrackerTexts texts;
        texts.push(store.push(mixed(200)), 3);
      },
      "op unicode_len does not match its text");
  for (const uint32_t wrong : {19u, 21u}) {
    EXPECT_DEATH(
        {
          TrackerTexts texts;
          texts.push(store.push(mixed(20)), wrong);  // one piece, no cut
        },
        "op unicode_len does not match its text");
  }
  EXPECT_DEATH(
      {
        TrackerTexts texts;
        texts.push(x, 1);
        (void)texts.slices(0, 2);
      },
      "0\\.\\.2 is out of 1");
}

}  // namespace tracker_texts_test_local
}  // namespace
}  // namespace quom::richtext
