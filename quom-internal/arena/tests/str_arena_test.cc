#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quom-internal/arena/append_only_bytes.h"
#include "quom-internal/arena/str_arena.h"

namespace quom {
namespace {
namespace str_arena_test_local {

using ::testing::ElementsAre;
using E = StrIndexEntry;

TEST(AppendOnlyBytes, SlicesSurviveGrowthAndKeepTheirBytes) {
  AppendOnlyBytes buffer(4);
  buffer.push("abcd");
  ArenaByteSlice first = buffer.slice(1, 3);
  buffer.push(std::string(1000, 'x'));  // moves on to a bigger block
  EXPECT_EQ(first.bytes(), "bc");
  EXPECT_EQ(buffer.slice(0, 6).bytes(), "abcdxx");
  EXPECT_FALSE(first.same_buffer(buffer.slice(0, 1))) << "the old block is no longer the buffer's";
  ArenaByteSlice a = buffer.slice(0, 2);
  ArenaByteSlice b = buffer.slice(2, 5);
  ASSERT_TRUE(a.can_merge(b));
  EXPECT_FALSE(b.can_merge(a));
  a.merge(b);
  EXPECT_EQ(a.bytes(), "abcdx");
  EXPECT_EQ(a.slice(1, 4).bytes(), "bcd");
}

TEST(AppendOnlyBytes, AppendsOfEveryShortLengthKeepTheirBytesAndTheirNeighbours) {
  // Lengths around the inline copy's cases (1-3, 4-7, 8-16, longer), through both appends, into
  // a buffer that outgrows its block several times.
  AppendOnlyBytes buffer(8);
  std::string model;
  std::vector<std::pair<ArenaByteSlice, std::string>> cut;
  for (size_t n = 1; n <= 40; ++n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += static_cast<char>('A' + (n + i) % 58);
    if (n % 2 == 0) {
      cut.emplace_back(buffer.push_sliced(text), text);
    } else {
      const uint32_t start = buffer.size();
      buffer.push(text);
      cut.emplace_back(buffer.slice(start, buffer.size()), text);
    }
    model += text;
  }
  ASSERT_EQ(buffer.size(), model.size());
  EXPECT_EQ(buffer.slice(0, buffer.size()).bytes(), model);
  for (const auto& [slice, text] : cut) EXPECT_EQ(slice.bytes(), text);
}

TEST(AppendOnlyBytesDeathTest, SliceBoundsAreChecked) {
  AppendOnlyBytes buffer;
  buffer.push("abc");
  EXPECT_DEATH((void)buffer.slice(2, 1), "assertion failed: start <= end");
  EXPECT_DEATH((void)buffer.slice(0, 4), "assertion failed: end <= max_len");
  EXPECT_DEATH((void)buffer.slice(0, 3).slice(1, 4), "assertion failed: end <= max_len");
}

TEST(StrArena, AppendsInRunsAndIndexesEvery129Bytes) {
  StrArena arena;
  StrArena::Allocated text = arena.alloc(std::string(300, 'a'));
  EXPECT_EQ(text.slice.start(), 0u);
  EXPECT_EQ(text.slice.end(), 300u);
  EXPECT_EQ(text.unicode_start, 0u);
  EXPECT_EQ(text.unicode_end, 300u);
  EXPECT_THAT(arena.index(), ElementsAre(E{0, 0, 0}, E{129, 129, 129}, E{258, 258, 258}));
  EXPECT_EQ(arena.len_bytes(), 300u);

  // 42 bytes since the last entry: 87 more reach 129.
  arena.alloc(std::string(86, 'b'));
  EXPECT_EQ(arena.index().size(), 3u);
  arena.alloc("c");
  EXPECT_EQ(arena.index().back(), (E{387, 387, 387}));
}

TEST(StrArena, CountsUtf16AndUnicodeAndCutsAtCharacterBoundaries) {
  StrArena arena;
  StrArena::Allocated mixed = arena.alloc("añ€😀");  // 1 + 2 + 3 + 4 bytes
  EXPECT_EQ(mixed.slice.bytes(), "añ€😀");
  EXPECT_EQ(arena.len_bytes(), 10u);
  EXPECT_EQ(arena.len_utf16(), 5u);
  EXPECT_EQ(arena.len_unicode(), 4u);
  EXPECT_EQ(mixed.unicode_end, 4u);

  // 32 four-byte characters: the run reaches 129 bytes only after the 33rd character.
  std::string emoji;
  for (int i = 0; i < 40; ++i) emoji += "😀";
  StrArena::Allocated run = arena.alloc(emoji);
  EXPECT_EQ(run.unicode_start, 4u);
  EXPECT_EQ(run.unicode_end, 44u);
  // Run 1 ends at byte 10 + 132 (33 characters); then 10 + 160 - 142 = 28 left.
  EXPECT_THAT(arena.index(), ElementsAre(E{0, 0, 0}, E{142, 5 + 66, 4 + 33}));
}

TEST(StrArena, ShortTextsAroundTheKeystrokeFastPathCountAlike) {
  struct Case {
    std::string text;
    uint32_t utf16;
    uint32_t unicode;
  };
  const Case kCases[] = {
      {"a", 1, 1}, {"abcd", 4, 4}, {"abcde", 5, 5}, {"\x7F", 1, 1},
      {"é", 1, 1}, {"aé", 2, 2},   {"a€", 2, 2},    {"😀", 2, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    StrArena arena;
    arena.alloc("x");
    StrArena::Allocated got = arena.alloc(c.text);
    EXPECT_EQ(got.slice.bytes(), c.text);
    EXPECT_EQ(got.unicode_start, 1u);
    EXPECT_EQ(got.unicode_end, 1 + c.unicode);
    EXPECT_EQ(arena.len_bytes(), 1 + c.text.size());
    EXPECT_EQ(arena.len_utf16(), 1 + c.utf16);
    EXPECT_EQ(arena.len_unicode(), 1 + c.unicode);
  }
}

TEST(StrArena, EmptyTextChangesNothing) {
  StrArena arena;
  arena.alloc("abc");
  StrArena::Allocated empty = arena.alloc("");
  EXPECT_TRUE(empty.slice.empty());
  EXPECT_EQ(empty.unicode_start, 3u);
  EXPECT_EQ(empty.unicode_end, 3u);
  EXPECT_EQ(arena.len_bytes(), 3u);
  EXPECT_EQ(arena.index().size(), 1u);
}

TEST(StrArena, RollbackRestoresCountersAndKeepsOlderSlicesReadable) {
  StrArena arena;
  StrArena::Allocated kept = arena.alloc(std::string(200, 'k'));
  ArenaCheckpoint checkpoint;
  arena.fill_checkpoint(checkpoint);
  EXPECT_EQ(checkpoint.str_bytes, 200u);
  EXPECT_EQ(checkpoint.str_index_len, 2u);

  StrArena::Allocated dropped = arena.alloc(std::string(300, 'd'));
  arena.rollback(checkpoint);
  EXPECT_EQ(arena.len_bytes(), 200u);
  EXPECT_EQ(arena.buffer_size(), 200u);
  EXPECT_EQ(arena.index().size(), 2u);
  EXPECT_EQ(kept.slice.bytes(), std::string(200, 'k'));
  EXPECT_EQ(dropped.slice.bytes(), std::string(300, 'd'));

  StrArena::Allocated fresh = arena.alloc("new");
  EXPECT_EQ(fresh.slice.start(), 200u);
  EXPECT_EQ(fresh.slice.bytes(), "new");
  EXPECT_EQ(dropped.slice.bytes(), std::string(300, 'd'));
  EXPECT_EQ(fresh.unicode_start, 200u);
}

TEST(StrArena, RollbackToAnEmptyArenaEmptiesIt) {
  StrArena arena;
  ArenaCheckpoint empty;
  arena.fill_checkpoint(empty);
  StrArena::Allocated text = arena.alloc("hello");
  arena.rollback(empty);
  EXPECT_EQ(arena.len_bytes(), 0u);
  EXPECT_EQ(arena.len_unicode(), 0u);
  EXPECT_TRUE(arena.index().empty());
  EXPECT_EQ(text.slice.bytes(), "hello");
}

TEST(StrArenaDeathTest, InvalidUtf8IsABrokenInvariant) {
  StrArena arena;
  EXPECT_DEATH(arena.alloc("\xC3"), "string arena text is not valid UTF-8");
  EXPECT_DEATH(arena.alloc("\x80"), "string arena text is not valid UTF-8");
  EXPECT_DEATH(arena.alloc("ab\xFF"), "string arena text is not valid UTF-8");
}

}  // namespace str_arena_test_local
}  // namespace
}  // namespace quom
