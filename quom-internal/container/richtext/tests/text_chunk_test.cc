// Text chunks and elements: lengths, offset conversions in each unit, slicing, splitting,
// merging and the merge rule's conditions, entity offsets of elements.
#include "quom-internal/container/richtext/text_chunk.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quom-internal/container/richtext/richtext_state_chunk.h"
#include "quom-internal/container/richtext/rope_tree.h"
#include "quom-internal/container/richtext/tests/richtext_test_util.h"

namespace quom::richtext {
namespace {
namespace text_chunk_test_local {

using testing::Store;

// "a" (1 byte), "é" (2), "€" (3), "😀" (4 bytes, 2 UTF-16 units).
constexpr std::string_view kMixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";

TEST(TextChunk, CountsEveryUnit) {
  struct Case {
    std::string_view name;
    std::string_view text;
    int32_t unicode;
    int32_t bytes;
    int32_t utf16;
  };
  const Case kCases[] = {
      {"ascii", "hello", 5, 5, 5},
      {"mixed", kMixed, 4, 10, 5},
      {"emoji only", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 2, 8, 4},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Store store;
    const TextChunk chunk(store.push(c.text), IdFull{1, 0, 0});
    EXPECT_EQ(chunk.unicode_len(), c.unicode);
    EXPECT_EQ(chunk.bytes_len(), c.bytes);
    EXPECT_EQ(chunk.utf16_len(), c.utf16);
    EXPECT_EQ(RichtextTreeTrait::leaf_cache(RichtextStateChunk{chunk}),
              (PosCache{c.unicode, c.bytes, c.utf16, c.unicode}));
  }
}

TEST(TextChunk, OffsetsToCharacters) {
  Store store;
  const TextChunk mixed(store.push(kMixed), IdFull{1, 0, 0});
  const TextChunk ascii(store.push("abc"), IdFull{1, 0, 0});
  struct Case {
    std::string_view name;
    const TextChunk* chunk;
    bool utf16;
    size_t offset;
    CharIndex expected;
  };
  const Case kCases[] = {
      {"byte 0", &mixed, false, 0, {true, 0}},
      {"byte at é", &mixed, false, 1, {true, 1}},
      {"byte inside é", &mixed, false, 2, {false, 1}},
      {"byte at €", &mixed, false, 3, {true, 2}},
      {"byte inside €", &mixed, false, 5, {false, 2}},
      {"byte inside emoji", &mixed, false, 8, {false, 3}},
      {"byte at end", &mixed, false, 10, {true, 4}},
      {"byte past end", &mixed, false, 11, {false, 4}},
      {"ascii bytes are characters", &ascii, false, 2, {true, 2}},
      {"utf16 at emoji", &mixed, true, 3, {true, 3}},
      {"utf16 inside surrogate pair", &mixed, true, 4, {false, 3}},
      {"utf16 at end", &mixed, true, 5, {true, 4}},
      {"utf16 past end", &mixed, true, 6, {false, 4}},
      {"bmp utf16 is characters", &ascii, true, 3, {true, 3}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const CharIndex got = c.utf16 ? c.chunk->utf16_offset_to_unicode(c.offset)
                                  : c.chunk->utf8_offset_to_unicode(c.offset);
    EXPECT_EQ(got, c.expected);
  }
  EXPECT_EQ(mixed.unicode_to_utf8_offset(3), 6u);
  EXPECT_EQ(mixed.unicode_to_utf16_offset(4), 5u);
  EXPECT_DEATH(mixed.unicode_to_utf8_offset(5), "character offset beyond the text chunk");
}

TEST(TextChunk, SliceAndSplitAdvanceTheId) {
  Store store;
  const TextChunk chunk(store.push(std::string("xy") + std::string(kMixed)), IdFull{7, 10, 20});
  const TextChunk slice = chunk._slice(2, 5);
  EXPECT_EQ(slice.text(), "a\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(slice.id(), (IdFull{7, 12, 22}));
  EXPECT_EQ(slice.unicode_len(), 3);
  EXPECT_EQ(slice.utf16_len(), 3);
  EXPECT_TRUE(slice.bytes().same_buffer(chunk.bytes()));

  TextChunk left = chunk;
  const TextChunk right = left.split(5);
  EXPECT_EQ(left.text(), "xya\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(right.text(), "\xF0\x9F\x98\x80");
  EXPECT_EQ(right.id(), (IdFull{7, 15, 25}));
  EXPECT_EQ(left.utf16_len() + right.utf16_len(), chunk.utf16_len());
  EXPECT_EQ(right.utf16_len(), 2);

  TextChunk trimmed = chunk;
  trimmed.remove_prefix(3);
  EXPECT_EQ(trimmed.id(), (IdFull{7, 13, 23}));
  trimmed.remove_suffix(1);
  EXPECT_EQ(trimmed.text(), "\xC3\xA9\xE2\x82\xAC");

  EXPECT_DEATH(chunk._slice(2, 2), "assertion failed: range.start < range.end");
}

// Every cut and offset of a text of one- to four-byte characters, ASCII at both ends: what
// remains, or the slice, holds the characters a plain list of them says, with their lengths and
// id, and each offset names the character the list says. Work near either end reads from that
// end, so both ways are crossed.
TEST(TextChunk, EveryCutAndOffsetMatchesTheCharacters) {
  const std::vector<std::string> chars = {
      "x",        "\xC3\xA9", "y", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "z", "\xF0\x9F\x98\x80",
      "\xC3\xA9", "w"};
  std::string all;
  for (const std::string& c : chars) all += c;
  Store store;
  const TextChunk chunk(store.push(all), IdFull{3, 40, 50});
  const size_t n = chars.size();
  struct Expected {
    std::string text;
    int32_t utf16 = 0;
  };
  auto expected = [&](size_t from, size_t to) {
    Expected e;
    for (size_t i = from; i < to; ++i) {
      e.text += chars[i];
      e.utf16 += chars[i].size() == 4 ? 2 : 1;
    }
    return e;
  };
  auto check = [&](const TextChunk& got, size_t from, size_t to, const std::string& what) {
    const Expected e = expected(from, to);
    EXPECT_EQ(got.text(), e.text) << what;
    EXPECT_EQ(got.unicode_len(), static_cast<int32_t>(to - from)) << what;
    EXPECT_EQ(got.utf16_len(), e.utf16) << what;
    EXPECT_EQ(got.id(), advance_id(chunk.id(), from)) << what;
  };
  for (size_t k = 0; k <= n; ++k) {
    TextChunk prefix_cut = chunk;
    prefix_cut.remove_prefix(k);
    check(prefix_cut, k, n, "remove_prefix " + std::to_string(k));
    TextChunk suffix_cut = chunk;
    suffix_cut.remove_suffix(k);
    check(suffix_cut, 0, n - k, "remove_suffix " + std::to_string(k));
    for (size_t end = k + 1; end <= n; ++end) {
      check(chunk._slice(k, end), k, end,
            "_slice " + std::to_string(k) + ".." + std::to_string(end));
    }
  }
  // Offsets in bytes and UTF-16 units, each from 0 to one past the end, and back.
  size_t bytes = 0;
  size_t units = 0;
  for (size_t i = 0; i <= n; ++i) {
    EXPECT_EQ(chunk.unicode_to_utf8_offset(i), bytes) << i;
    EXPECT_EQ(chunk.unicode_to_utf16_offset(i), units) << i;
    EXPECT_EQ(chunk.utf8_offset_to_unicode(bytes), (CharIndex{true, i})) << i;
    EXPECT_EQ(chunk.utf16_offset_to_unicode(units), (CharIndex{true, i})) << i;
    if (i == n) break;
    for (size_t inside = 1; inside < chars[i].size(); ++inside) {
      EXPECT_EQ(chunk.utf8_offset_to_unicode(bytes + inside), (CharIndex{false, i})) << i;
    }
    if (chars[i].size() == 4) {
      EXPECT_EQ(chunk.utf16_offset_to_unicode(units + 1), (CharIndex{false, i})) << i;
    }
    bytes += chars[i].size();
    units += chars[i].size() == 4 ? 2 : 1;
  }
  EXPECT_EQ(chunk.utf8_offset_to_unicode(bytes + 1), (CharIndex{false, n}));
  EXPECT_EQ(chunk.utf16_offset_to_unicode(units + 1), (CharIndex{false, n}));

  TextChunk whole = chunk;
  EXPECT_DEATH(whole.remove_suffix(n + 1), "character offset beyond the text chunk");
  EXPECT_DEATH(whole.remove_prefix(n + 1), "character offset beyond the text chunk");
}

TEST(TextChunk, MergeRuleNeedsTheStoreTheBytesAndTheIds) {
  Store store;
  const ArenaByteSlice abc = store.push("abc");
  const TextChunk ab(abc.slice(0, 2), IdFull{1, 5, 8});
  struct Case {
    std::string_view name;
    TextChunk next;
    bool merges;
  };
  const Case kCases[] = {
      {"continues", TextChunk(abc.slice(2, 3), IdFull{1, 7, 10}), true},
      {"other peer", TextChunk(abc.slice(2, 3), IdFull{2, 7, 10}), false},
      {"lamport gap", TextChunk(abc.slice(2, 3), IdFull{1, 8, 10}), false},
      {"counter gap", TextChunk(abc.slice(2, 3), IdFull{1, 7, 11}), false},
      {"bytes not adjacent", TextChunk(store.push("c"), IdFull{1, 7, 10}), false},
      {"other store", TextChunk(Store().push("c"), IdFull{1, 7, 10}), false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ab.can_merge_right(c.next), c.merges);
  }
  TextChunk joined = ab;
  joined.merge_right(kCases[0].next);
  EXPECT_EQ(joined.text(), "abc");
  TextChunk front = kCases[0].next;
  front.merge_left(ab);
  EXPECT_EQ(front.text(), "abc");
  EXPECT_EQ(front.id(), ab.id());
  EXPECT_EQ(front.unicode_len(), 3);
  TextChunk apart = ab;
  EXPECT_DEATH(apart.merge_right(kCases[4].next), "merged text chunks are not adjacent");
}

TEST(RichtextStateChunk, TryNewRefusesMalformedText) {
  Store store;
  EXPECT_FALSE(RichtextStateChunk::try_new(store.push("a\xC3"), IdFull{}).ok());
  const auto ok = RichtextStateChunk::try_new(store.push("ok"), IdFull{});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value().entity_len(), 2u);
}

TEST(RichtextStateChunk, EntityOffsetsByUnit) {
  Store store;
  const RichtextStateChunk text = store.text(
      "\xC3\xA9"
      "a\xF0\x9F\x98\x80",
      IdFull{});
  const RichtextStateChunk anchor =
      testing::start_anchor(testing::style_op(1, 1, "bold", true, testing::kAfter));
  struct Case {
    std::string_view name;
    PosType unit;
    const RichtextStateChunk* elem;
    size_t offset;
    std::optional<size_t> expected;
  };
  const Case kCases[] = {
      {"bytes on a boundary", PosType::kBytes, &text, 2, 1},
      {"bytes inside é", PosType::kBytes, &text, 1, std::nullopt},
      {"utf16 inside the emoji", PosType::kUtf16, &text, 3, std::nullopt},
      {"utf16 after the emoji", PosType::kUtf16, &text, 4, 3},
      {"unicode as is", PosType::kUnicode, &text, 3, 3},
      {"event before the end", PosType::kEvent, &text, 2, 2},
      {"event at the end", PosType::kEvent, &text, 3, std::nullopt},
      {"entity at the end", PosType::kEntity, &text, 3, 3},
      {"entity past the end", PosType::kEntity, &text, 4, std::nullopt},
      {"anchor bytes 0", PosType::kBytes, &anchor, 0, 0},
      {"anchor bytes 1", PosType::kBytes, &anchor, 1, std::nullopt},
      {"anchor event 1", PosType::kEvent, &anchor, 1, std::nullopt},
      {"anchor unicode as is", PosType::kUnicode, &anchor, 1, 1},
      {"anchor entity 1", PosType::kEntity, &anchor, 1, 1},
      {"anchor entity 2", PosType::kEntity, &anchor, 2, std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pos_type_offset_to_entity_offset(c.unit, *c.elem, c.offset), c.expected);
  }
}

TEST(RichtextStateChunk, DebugForms) {
  Store store;
  const RichtextStateChunk text = store.text("a\"b", IdFull{1, 2, 3});
  EXPECT_EQ(debug_string(text),
            "Text(TextChunk { text: \"a\\\"b\", unicode_len: 3, utf16_len: 3, id: " +
                debug_string(IdFull{1, 2, 3}) + " })");
  const SharedStyleOp op = testing::style_op(1, 1, "bold", true, testing::kAfter);
  EXPECT_EQ(debug_string(testing::end_anchor(op)),
            "Style { style: " + debug_string(*op) + ", anchor_type: End }");
  EXPECT_EQ(debug_string(PosCache{1, 2, 3, 4}),
            "PosCache { unicode_len: 1, bytes: 2, utf16_len: 3, entity_len: 4 }");
  EXPECT_DEATH(testing::end_anchor(op)._slice(0, 2), "a style anchor can only be sliced whole");
}

}  // namespace text_chunk_test_local
}  // namespace
}  // namespace quom::richtext
