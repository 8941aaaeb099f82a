#include <string>

#include <gtest/gtest.h>

#include "quom-internal/arena/str_arena.h"
#include "quom-internal/utils/lazy.h"
#include "quom-internal/utils/string_slice.h"

namespace quom {
namespace {
namespace string_slice_test_local {

constexpr std::string_view kMixed = "añ€😀";  // 1 + 2 + 3 + 4 bytes

// Arena slices over one buffer, as text inserts hold them.
class ArenaText : public ::testing::Test {
 protected:
  StringSlice alloc(std::string_view text) { return StringSlice(arena_.alloc(text).slice); }
  StrArena arena_;
};

TEST_F(ArenaText, LengthCountsUnicodeScalars) {
  StringSlice text = alloc(kMixed);
  EXPECT_EQ(text.bytes().size(), 10u);
  EXPECT_EQ(text.len_unicode(), 4u);
  EXPECT_EQ(StringSlice::owned(std::string(kMixed)).len_unicode(), 4u);
  EXPECT_EQ(StringSlice().len_unicode(), 0u);
}

TEST_F(ArenaText, SplitThenMergeRestoresTheRange) {
  alloc("xy");  // so the text does not start at 0
  for (size_t at = 0; at <= 4; ++at) {
    SCOPED_TRACE(at);
    StringSlice text = alloc(kMixed);
    const uint32_t start = text.arena_slice()->start();
    const uint32_t end = text.arena_slice()->end();
    StringSlice right = text.split(at);
    EXPECT_EQ(text.len_unicode(), at);
    EXPECT_EQ(right.len_unicode(), 4 - at);
    EXPECT_EQ(std::string(text.bytes()) + std::string(right.bytes()), kMixed);
    EXPECT_TRUE(right.is_arena());
    right.merge_left(text);
    EXPECT_EQ(right.arena_slice()->start(), start);
    EXPECT_EQ(right.arena_slice()->end(), end);
    EXPECT_EQ(right.bytes(), kMixed);
  }
}

TEST_F(ArenaText, SplitAtTheEdges) {
  struct Case {
    std::string_view name;
    StringSlice text;
  };
  Case cases[] = {{"arena", alloc(kMixed)}, {"owned", StringSlice::owned(std::string(kMixed))}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    StringSlice whole = c.text;
    StringSlice all = whole.split(0);
    EXPECT_EQ(whole.bytes(), "");
    EXPECT_EQ(all.bytes(), kMixed);
    StringSlice none = all.split(4);
    EXPECT_EQ(none.bytes(), "");
    EXPECT_EQ(all.bytes(), kMixed);
  }
}

TEST_F(ArenaText, SubSliceStaysInItsForm) {
  StringSlice arena = alloc(kMixed);
  StringSlice cut = arena.sub_slice(1, 3);
  EXPECT_EQ(cut.bytes(), "ñ€");
  ASSERT_TRUE(cut.is_arena());
  EXPECT_EQ(cut.arena_slice()->start(), arena.arena_slice()->start() + 1);
  StringSlice owned = StringSlice::owned(std::string(kMixed), 64);
  StringSlice copy = owned.sub_slice(2, 4);
  EXPECT_FALSE(copy.is_arena());
  EXPECT_EQ(copy.bytes(), "€😀");
  EXPECT_EQ(copy.capacity(), 7u);
}

// A caller that knows the length cuts where the walk would, one byte a scalar or not, and a cut
// of an arena slice stays over its buffer.
TEST_F(ArenaText, SubSliceOfAKnownLengthCutsAsTheWalkDoes) {
  for (std::string_view text : {std::string_view("abcdef"), kMixed}) {
    const StringSlice arena = alloc(text);
    const StringSlice owned = StringSlice::owned(std::string(text));
    const size_t len = arena.len_unicode();
    for (size_t from = 0; from <= len; ++from) {
      for (size_t to = from; to <= len; ++to) {
        SCOPED_TRACE(std::string(text) + " " + std::to_string(from) + ".." + std::to_string(to));
        const StringSlice cut = arena.sub_slice(from, to, len);
        EXPECT_EQ(cut.bytes(), arena.sub_slice(from, to).bytes());
        EXPECT_TRUE(cut.is_arena());
        EXPECT_EQ(owned.sub_slice(from, to, len).bytes(), cut.bytes());
      }
    }
  }
}

TEST_F(ArenaText, MergeOfOwnedTextsAndOfMixedPairs) {
  StringSlice owned = StringSlice::owned("cd");
  owned.merge_left(StringSlice::owned("ab"));
  EXPECT_EQ(owned.bytes(), "abcd");
  owned.merge_right(StringSlice::owned("ef"));
  EXPECT_EQ(owned.bytes(), "abcdef");

  StringSlice arena = alloc("xyz");
  StringSlice other = StringSlice::owned("ab");
  other.merge_left(arena);
  arena.merge_left(other);
  EXPECT_EQ(other.bytes(), "ab");
  EXPECT_EQ(arena.bytes(), "xyz");
}

TEST_F(ArenaText, MergeRightOfAdjacentArenaSlices) {
  StringSlice left = alloc("ab");
  StringSlice right = alloc("cd");
  left.merge_right(right);
  EXPECT_EQ(left.bytes(), "abcd");
}

TEST_F(ArenaText, InsertInPlaceOnlyIntoRoomyOwnedTexts) {
  StringSlice full = StringSlice::owned("abc");
  ASSERT_EQ(full.capacity(), 3u);
  std::optional<StringSlice> refused = full.try_insert(1, StringSlice::owned("x"));
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->bytes(), "x");
  EXPECT_EQ(full.bytes(), "abc");

  StringSlice arena = alloc("abc");
  EXPECT_TRUE(arena.try_insert(1, StringSlice::owned("x")).has_value());
  EXPECT_EQ(arena.bytes(), "abc");

  StringSlice roomy = StringSlice::owned(std::string(kMixed), 13);
  EXPECT_FALSE(roomy.try_insert(2, alloc("-")).has_value());
  EXPECT_EQ(roomy.bytes(), "añ-€😀");
  EXPECT_FALSE(roomy.try_insert(5, StringSlice::owned("++")).has_value());
  EXPECT_EQ(roomy.bytes(), "añ-€😀++");
  EXPECT_TRUE(roomy.try_insert(0, StringSlice::owned("!")).has_value()) << "13 bytes are used";
  EXPECT_EQ(roomy.capacity(), 13u);

  StringSlice fresh;  // an owned empty text reserving 32 bytes
  EXPECT_FALSE(fresh.try_insert(0, StringSlice::owned(std::string(32, 'z'))).has_value());
}

TEST_F(ArenaText, CopiesShareArenaBytesAndTrimOwnedRoom) {
  StringSlice arena = alloc("abc");
  StringSlice arena_copy = arena;
  EXPECT_TRUE(arena_copy.arena_slice()->same_buffer(*arena.arena_slice()));
  StringSlice owned = StringSlice::owned("abc", 50);
  StringSlice owned_copy = owned;
  EXPECT_EQ(owned_copy.capacity(), 3u);
  EXPECT_EQ(owned.capacity(), 50u);
  EXPECT_EQ(owned_copy, arena);
}

TEST_F(ArenaText, DebugTextQuotesTheBytes) {
  EXPECT_EQ(debug_string(alloc("añ\"\n")), "StringSlice { bytes: \"añ\\\"\\n\" }");
  EXPECT_EQ(debug_string(StringSlice()), "StringSlice { bytes: \"\" }");
}

TEST_F(ArenaText, SlicesReadTheirTextAfterARollback) {
  StringSlice before = alloc("kept");
  ArenaCheckpoint checkpoint;
  arena_.fill_checkpoint(checkpoint);
  StringSlice after = alloc("dropped");
  arena_.rollback(checkpoint);
  StringSlice replaced = alloc("new text");
  EXPECT_EQ(before.bytes(), "kept");
  EXPECT_EQ(after.bytes(), "dropped");
  EXPECT_EQ(replaced.bytes(), "new text");
}

using ArenaTextDeathTest = ArenaText;

TEST_F(ArenaTextDeathTest, BrokenInvariantsStopTheProcess) {
  StringSlice text = alloc(kMixed);
  StringSlice other = alloc("zz");
  EXPECT_DEATH(text.split(5), "position past the end");
  EXPECT_DEATH((void)text.sub_slice(3, 1), "assertion failed: start <= end");
  EXPECT_DEATH((void)text.sub_slice(0, 5), "position past the end");
  StringSlice ascii = alloc("abcd");
  EXPECT_DEATH((void)ascii.sub_slice(0, 5, 4), "position past the end");
  EXPECT_DEATH((void)ascii.sub_slice(3, 1, 4), "assertion failed: start <= end");
  StringSlice after_gap = alloc("after");
  // `other` lies between the two; the order of a merge matters too.
  EXPECT_DEATH(after_gap.merge_left(text), "called `Result::unwrap\\(\\)` on an `Err` value");
  EXPECT_DEATH(text.merge_left(other), "called `Result::unwrap\\(\\)` on an `Err` value");
  EXPECT_DEATH(text.merge_right(StringSlice::owned("x")),
               "called `Result::unwrap\\(\\)` on an `Err` value");
  EXPECT_DEATH((void)StringSlice::owned("\xF0\x9F"), "not valid UTF-8");
  EXPECT_DEATH((void)text.try_insert(5, StringSlice()), "position past the end");
}

// A loader that counts how often it was built.
struct Loader {
  std::string text;
  int* builds;
};
struct Built {
  static Built from(Loader loader) {
    ++*loader.builds;
    return Built{loader.text + "!"};
  }
  std::string text;
};

TEST(LazyLoad, BuildsOnceOnFirstMutableAccess) {
  int builds = 0;
  LazyLoad<Loader, Built> lazy(Loader{"rope", &builds});
  EXPECT_FALSE(lazy.is_loaded());
  EXPECT_EQ(lazy.get_mut().text, "rope!");
  lazy.get_mut().text += "?";
  EXPECT_EQ(lazy.get_mut().text, "rope!?");
  EXPECT_EQ(builds, 1);
  EXPECT_TRUE(lazy.is_loaded());

  LazyLoad<Loader, Built> built(Built{"ready"});
  EXPECT_EQ(built.get_mut().text, "ready");
}

}  // namespace string_slice_test_local
}  // namespace
}  // namespace quom
