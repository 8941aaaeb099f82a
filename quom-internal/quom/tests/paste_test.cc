// Large pastes of multi-byte text followed by typing, with a commit after every edit as the office
// host makes them: the history stays recordable and re-imports to the same text.
#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/quom/tests/import_test_util.h"

namespace quom {
namespace {
namespace paste_test_local {

using ::quom::testing::IsOk;
using namespace ::quom::import_test;

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The text of a fresh replica that imports `doc`'s whole history.
std::string reimported_text(const QuomDoc& doc) {
  const QuomDoc fresh = replica();
  import_ok(fresh, exported(doc, ExportMode::Updates{}));
  return text(fresh).to_string();
}

TEST(Paste, AKeystrokeAfterALargeMultiByteParagraph) {
  for (std::string_view ch : {"é", "中"}) {
    SCOPED_TRACE(ch);
    const QuomDoc doc = replica();
    const TextHandler t = text(doc);
    for (int i = 0; i < 40; ++i) {
      ASSERT_THAT(t.insert(static_cast<uint64_t>(i), "x", PosType::kUnicode), IsOk());
      commit(doc);
    }
    ASSERT_THAT(t.delete_(20, 15, PosType::kUnicode), IsOk());
    commit(doc);
    const size_t n = ch.size() == 2 ? 2100 : 1400;
    ASSERT_THAT(t.insert(20, repeat(ch, n), PosType::kUnicode), IsOk());
    commit(doc);
    ASSERT_THAT(t.insert(20 + n, "\n", PosType::kUnicode), IsOk());
    commit(doc);
    ASSERT_THAT(t.delete_(20, n, PosType::kUnicode), IsOk());
    ASSERT_THAT(t.insert(20, ch, PosType::kUnicode), IsOk());
    commit(doc);
    EXPECT_EQ(t.to_string(), repeat("x", 20) + std::string(ch) + "\n" + repeat("x", 5));
    EXPECT_EQ(reimported_text(doc), t.to_string());
  }
}

// Random characters of one to four UTF-8 bytes, together at least `bytes` long.
std::string random_text(std::mt19937& rng, size_t bytes) {
  static constexpr std::string_view kChars[] = {"a", "Z",  " ", "\n", "é", "ß",
                                                "ж", "中", "€", "한", "😀", "𝄞"};
  std::string out;
  while (out.size() < bytes) out += kChars[rng() % std::size(kChars)];
  return out;
}

TEST(Paste, RandomPastesKeystrokesAndDeletionsReimportToTheSameText) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const QuomDoc doc = replica();
    const TextHandler t = text(doc);
    uint64_t cursor = 0;
    for (int step = 0; step < 60; ++step) {
      const uint64_t len = t.len_unicode();
      switch (rng() % 6) {
        case 0: {  // a paste of 1-16 KB at a random place; typing goes on after it
          const std::string paste = random_text(rng, 1024 + rng() % (15 * 1024));
          cursor = len == 0 ? 0 : rng() % (len + 1);
          ASSERT_THAT(t.insert(cursor, paste, PosType::kUnicode), IsOk());
          cursor += t.len_unicode() - len;
          break;
        }
        case 1:
        case 2:  // a keystroke at the cursor
          cursor = std::min(cursor, len);
          ASSERT_THAT(t.insert(cursor, random_text(rng, 1), PosType::kUnicode), IsOk());
          ++cursor;
          break;
        case 3:  // a backspace
          if (cursor > 0 && cursor <= len) {
            ASSERT_THAT(t.delete_(cursor - 1, 1, PosType::kUnicode), IsOk());
            --cursor;
          }
          break;
        case 4:  // a selection deleted, often with a character typed over it
          if (len > 0) {
            const uint64_t at = rng() % len;
            const uint64_t n = 1 + rng() % std::min<uint64_t>(len - at, 5000);
            ASSERT_THAT(t.delete_(at, n, PosType::kUnicode), IsOk());
            cursor = at;
            if (rng() % 2 == 0) {
              ASSERT_THAT(t.insert(at, random_text(rng, 1), PosType::kUnicode), IsOk());
              ++cursor;
            }
          }
          break;
        default:
          break;
      }
      commit(doc);
      ASSERT_EQ(reimported_text(doc), t.to_string()) << "step " << step;
    }
  }
}

}  // namespace paste_test_local
}  // namespace
}  // namespace quom
