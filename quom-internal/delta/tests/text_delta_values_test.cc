// The two text delta instances: user-facing text over StringSlice, and internal rich-text chunks.
#include <gtest/gtest.h>

#include "quom-internal/arena/append_only_bytes.h"
#include "quom-internal/event/diff.h"
#include "quom-internal/event/internal_diff.h"

namespace quom {
namespace {
namespace text_delta_values_test_local {

using richtext::AnchorType;
using richtext::RichtextStateChunk;
using richtext::TextChunk;

TEST(TextDeltaValue, JoinsAdjacentSlicesAndOwnedTextsWithRoom) {
  AppendOnlyBytes store;
  store.push("héllo wörld");  // 13 bytes, 11 characters
  const TextDeltaValue hel(StringSlice(store.slice(0, 4)));
  const TextDeltaValue lo(StringSlice(store.slice(4, 6)));
  const TextDeltaValue world(StringSlice(store.slice(7, 13)));
  EXPECT_EQ(hel.length(), 3u);
  EXPECT_TRUE(hel.can_join(lo));
  EXPECT_FALSE(hel.can_join(world));  // a gap
  EXPECT_FALSE(lo.can_join(hel));     // wrong order
  EXPECT_FALSE(hel.can_join(TextDeltaValue(StringSlice::owned("x"))));

  TextDiff d;
  d.push_insert(hel).push_insert(lo).push_insert(world);
  ASSERT_EQ(d.item_count(), 2u);
  EXPECT_EQ(d.data_len(), 10u);
  EXPECT_EQ(d.item(*d.tree().first_leaf()).as_replace()->value.text().bytes(), "héllo");

  const TextDeltaValue tail = world.slice(1, 5);
  EXPECT_EQ(tail.text().bytes(), "örld");
  EXPECT_EQ(tail.length(), 4u);

  TextDeltaValue room(StringSlice::owned("ab", 8));
  EXPECT_TRUE(room.can_join(TextDeltaValue(StringSlice::owned("cdef"))));
  EXPECT_FALSE(room.can_join(TextDeltaValue(StringSlice::owned("cdefghi"))));
  ASSERT_TRUE(room.can_insert(1, TextDeltaValue(StringSlice::owned("é"))));
  room.insert(1, TextDeltaValue(StringSlice::owned("é")));
  EXPECT_EQ(room.text().bytes(), "aéb");
  EXPECT_EQ(room.length(), 3u);
  EXPECT_FALSE(hel.can_insert(0, lo));  // a slice of the store takes nothing in
  EXPECT_EQ(TextDeltaValue::empty_value().length(), 0u);
}

TEST(RichtextRawValue, TextThatContinuesJoinsAndAnchorsNever) {
  AppendOnlyBytes store;
  store.push("abcd");
  const RichtextRawValue ab{RichtextStateChunk{TextChunk(store.slice(0, 2), IdFull{1, 0, 0})}};
  const RichtextRawValue cd{RichtextStateChunk{TextChunk(store.slice(2, 4), IdFull{1, 2, 2})}};
  const RichtextRawValue other_peer{
      RichtextStateChunk{TextChunk(store.slice(2, 4), IdFull{2, 2, 2})}};
  const SharedStyleOp bold = SharedStyleOp::make(
      StyleOp{1, 1, 5, InternalString("bold"), true, TextStyleInfoFlag::from_byte(0x84)});
  const RichtextRawValue start{RichtextStateChunk::anchor(bold, AnchorType::kStart)};

  EXPECT_TRUE(ab.can_join(cd));
  EXPECT_FALSE(ab.can_join(other_peer));
  EXPECT_FALSE(start.can_join(start));
  EXPECT_FALSE(ab.can_join(start));
  EXPECT_FALSE(RichtextRawValue::empty_value().can_join(ab));
  EXPECT_EQ(start.length(), 1u);
  EXPECT_EQ(RichtextRawValue::empty_value().length(), 0u);

  RichtextRawDelta d;
  d.push_retain(2).push_insert(ab).push_insert(cd).push_insert(start).push_insert(start);
  EXPECT_EQ(d.item_count(), 4u);  // the retain, "abcd", two anchors
  EXPECT_EQ(d.data_len(), 8u);

  const RichtextRawValue bc =
      RichtextRawValue{RichtextStateChunk{TextChunk(store.slice(0, 4), IdFull{1, 0, 0})}}.slice(1,
                                                                                                3);
  EXPECT_EQ(bc.chunk->as_text()->text(), "bc");
  EXPECT_EQ(bc.chunk->as_text()->id(), (IdFull{1, 1, 1}));
  EXPECT_EQ(start.slice(0, 1), start);
  EXPECT_EQ(ab.slice(1, 1), RichtextRawValue::empty_value());
}

}  // namespace text_delta_values_test_local
}  // namespace
}  // namespace quom
