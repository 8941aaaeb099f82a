#include "quom-internal/diff/diff_hook.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/result.h"
#include "quom-common/error.h"

namespace quom::diff {
namespace {
namespace diff_hook_test_local {

std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    char32_t c = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(c);
    i += 1 + extra;
  }
  return out;
}

// A text in scalar values that logs every edit it is asked for.
struct FakeText {
  explicit FakeText(std::u32string_view text, bool refuse_edits = false)
      : content(text), refuse(refuse_edits) {}

  std::u32string content;
  std::vector<std::string> log;
  bool refuse = false;

  Result<void, QuomError> insert(size_t pos, std::string_view utf8) {
    log.push_back("insert " + std::to_string(pos) + " " + std::string(utf8));
    if (refuse || pos > content.size()) return err(QuomError::OutOfBound{pos, content.size(), ""});
    content.insert(pos, decode_utf8(utf8));
    return {};
  }
  Result<void, QuomError> del(size_t pos, size_t len) {
    log.push_back("delete " + std::to_string(pos) + " " + std::to_string(len));
    if (refuse || pos + len > content.size()) {
      return err(QuomError::OutOfBound{pos + len, content.size(), ""});
    }
    content.erase(pos, len);
    return {};
  }
};

TEST(DiffHook, AppliesReportsAtRunningPositions) {
  struct Case {
    std::string_view name;
    std::u32string_view old_text;
    std::u32string_view new_text;
    std::vector<std::string> log;
  };
  const Case kCases[] = {
      {"one replaced", U"abc", U"axc", {"delete 1 1", "insert 1 x"}},
      {"swap", U"ab", U"ba", {"delete 0 1", "insert 1 a"}},
      {"whole tail replaced", U"abcdef", U"axcxex", {"delete 1 5", "insert 1 xcxex"}},
      {"insert into empty", U"", U"h\u00e9\U0001F600", {"insert 0 h\u00e9\U0001F600"}},
      {"delete all", U"abc", U"", {"delete 0 3"}},
      {"unchanged", U"abc", U"abc", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeText text(c.old_text);
    EXPECT_EQ(update_text(text, c.old_text, c.new_text, std::nullopt, true), DiffOutcome::kDone);
    EXPECT_EQ(text.content, c.new_text);
    EXPECT_EQ(text.log, c.log);
  }
}

TEST(DiffHook, RandomUpdatesReachTheNewText) {
  std::mt19937 rng(11);
  const char32_t kLetters[] = {U'a', U'b', U'\u00e9', U'\u4e2d', U'\U0001F600'};
  for (int iter = 0; iter < 400; ++iter) {
    std::u32string old_text, new_text;
    for (size_t i = rng() % 60; i > 0; --i) old_text.push_back(kLetters[rng() % 5]);
    new_text = old_text;
    for (int e = rng() % 6; e > 0; --e) {
      size_t pos = rng() % (new_text.size() + 1);
      if (rng() % 2 && pos < new_text.size()) {
        new_text.erase(pos, 1 + rng() % 4);
      } else {
        new_text.insert(pos, 1 + rng() % 4, kLetters[rng() % 5]);
      }
    }
    FakeText text(old_text);
    ASSERT_EQ(update_text(text, old_text, new_text, std::nullopt, iter % 2 == 0),
              DiffOutcome::kDone);
    ASSERT_EQ(text.content, new_text) << "iteration " << iter;
  }
}

struct SteppingClock {
  static inline double now_ms = 0;
  static double now() { return now_ms += 1; }
};

TEST(DiffHook, TimeoutKeepsTheEditsMadeBeforeIt) {
  std::mt19937 rng(5);
  std::u32string old_text, new_text;
  for (int i = 0; i < 3000; ++i) {
    old_text.push_back(U'a' + rng() % 3);
    new_text.push_back(U'a' + rng() % 3);
  }
  FakeText text(old_text);
  SteppingClock::now_ms = 0;
  EXPECT_EQ(update_text(text, old_text, new_text, 200.0, true, std::nullopt, &SteppingClock::now),
            DiffOutcome::kTimedOut);
  // The start time was read once, then the search ran for 201 more reads.
  EXPECT_EQ(SteppingClock::now_ms, 202);
  EXPECT_NE(text.content, new_text);
}

TEST(DiffHookDeathTest, RefusedEditStopsTheProcess) {
  FakeText text(U"abc", /*refuse_edits=*/true);
  EXPECT_DEATH((void)update_text(text, std::u32string_view(U"abc"), std::u32string_view(U"axc"),
                                 std::nullopt, true),
               "called `Result::unwrap\\(\\)` on an `Err` value");
}

}  // namespace diff_hook_test_local
}  // namespace
}  // namespace quom::diff
