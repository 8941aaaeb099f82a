// Tracker spans: chunk kinds, lengths, merging and slicing; span merging in both directions and
// splitting.
#include "quom-internal/container/richtext/fugue_span.h"

#include <gtest/gtest.h>

namespace quom::richtext {
namespace {
namespace fugue_span_test_local {

FugueSpan text_span(IdFull id, uint32_t start, uint32_t end) {
  FugueSpan s;
  s.id = id;
  s.real_id = CompactId(id.peer, id.counter);
  s.content = RichtextChunk::text(start, end);
  return s;
}

TEST(RichtextChunk, DecodesReservedStarts) {
  struct Case {
    std::string_view name;
    RichtextChunk chunk;
    RichtextChunkValue value;
    uint32_t len;
    std::string_view debug;
  };
  const Case kCases[] = {
      {"text", RichtextChunk::text(5, 8), ChunkText{5, 8}, 3,
       "RichtextChunk { value: Text(5..8) }"},
      {"unknown", {0xFFFFFFFF, 7}, ChunkUnknown{7}, 7, "RichtextChunk { value: Unknown(7) }"},
      {"start anchor",
       {0xFFFFFFFE, 2},
       ChunkStyleAnchor{2, AnchorType::kStart},
       1,
       "RichtextChunk { value: StyleAnchor { id: 2, anchor_type: Start } }"},
      {"end anchor",
       {0xFFFFFFFD, 2},
       ChunkStyleAnchor{2, AnchorType::kEnd},
       1,
       "RichtextChunk { value: StyleAnchor { id: 2, anchor_type: End } }"},
      {"move anchor",
       {0xFFFFFFFC, 0xFFFFFFFC},
       ChunkMoveAnchor{},
       1,
       "RichtextChunk { value: MoveAnchor }"},
      {"highest text start",
       {0xFFFFFFFB, 0xFFFFFFFB},
       ChunkText{0xFFFFFFFB, 0xFFFFFFFB},
       0,
       "RichtextChunk { value: Text(4294967291..4294967291) }"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.chunk.value(), c.value);
    EXPECT_EQ(c.chunk.len(), c.len);
    EXPECT_EQ(debug_string(c.chunk), c.debug);
  }
  EXPECT_EQ(RichtextChunk::style_anchor(2, AnchorType::kEnd), (RichtextChunk{0xFFFFFFFD, 2}));
  EXPECT_EQ(RichtextChunk::unknown(7), (RichtextChunk{0xFFFFFFFF, 7}));
  EXPECT_EQ(RichtextChunk::move_anchor(), (RichtextChunk{0xFFFFFFFC, 0xFFFFFFFC}));
}

TEST(RichtextChunk, MergesTextEndToStartAndUnknownAlways) {
  struct Case {
    std::string_view name;
    RichtextChunk a;
    RichtextChunk b;
    bool merges;
    RichtextChunk merged;
  };
  const RichtextChunk start = RichtextChunk::style_anchor(1, AnchorType::kStart);
  const Case kCases[] = {
      {"touching texts", RichtextChunk::text(5, 8), RichtextChunk::text(8, 12), true,
       RichtextChunk::text(5, 12)},
      {"texts with a gap", RichtextChunk::text(5, 8), RichtextChunk::text(9, 12), false, {}},
      {"unknowns", RichtextChunk::unknown(3), RichtextChunk::unknown(4), true,
       RichtextChunk::unknown(7)},
      {"style anchors", start, start, false, {}},
      {"move anchors", RichtextChunk::move_anchor(), RichtextChunk::move_anchor(), false, {}},
      {"text and unknown", RichtextChunk::text(0, 3), RichtextChunk::unknown(3), false, {}},
      {"unknown and text", RichtextChunk::unknown(3), RichtextChunk::text(0, 3), false, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.a.can_merge(c.b), c.merges);
    if (!c.merges) continue;
    RichtextChunk right = c.a;
    right.merge_right(c.b);
    EXPECT_EQ(right, c.merged);
    RichtextChunk left = c.b;
    left.merge_left(c.a);
    EXPECT_EQ(left, c.merged);
  }
}

TEST(RichtextChunk, SlicesByKind) {
  EXPECT_EQ(RichtextChunk::text(5, 12)._slice(2, 4), RichtextChunk::text(7, 9));
  EXPECT_EQ(RichtextChunk::text(5, 12)._slice(0, 7), RichtextChunk::text(5, 12));
  EXPECT_EQ(RichtextChunk::unknown(10)._slice(3, 7), RichtextChunk::unknown(4));
  const RichtextChunk anchor = RichtextChunk::style_anchor(4, AnchorType::kStart);
  EXPECT_EQ(anchor._slice(0, 1), anchor);
}

TEST(RichtextChunkDeathTest, SliceOutsideTheChunkStops) {
  EXPECT_DEATH((void)RichtextChunk::text(5, 8)._slice(1, 5),
               "range: 1..5, self: RichtextChunk \\{ value: Text\\(5..8\\) \\}");
  EXPECT_DEATH((void)RichtextChunk::unknown(3)._slice(0, 4), "unknown chunk");
  EXPECT_DEATH((void)RichtextChunk::move_anchor()._slice(0, 2), "anchor");
}

TEST(FugueSpan, SplitAdvancesIdsAndTakesTheLeftUnitAsOrigin) {
  FugueSpan span = text_span(IdFull{3, 100, 10}, 40, 50);
  span.origin_left = CompactId(9, 1);
  span.origin_right = CompactId(9, 2);
  span.status = Status{false, 1};
  span.diff_status = Status{true, 0};
  const FugueSpan right = span.split(4);

  EXPECT_EQ(span.content, RichtextChunk::text(40, 44));
  EXPECT_EQ(span.origin_left, OptCompactId(CompactId(9, 1)));
  EXPECT_EQ(right.id, (IdFull{3, 104, 14}));
  EXPECT_EQ(right.real_id, OptCompactId(CompactId(3, 14)));
  EXPECT_EQ(right.origin_left, OptCompactId(CompactId(3, 13)));
  EXPECT_EQ(right.origin_right, span.origin_right);
  EXPECT_EQ(right.content, RichtextChunk::text(44, 50));
  EXPECT_EQ(right.status, span.status);
  EXPECT_EQ(right.diff_status, span.diff_status);
  EXPECT_TRUE(FugueSpan::can_merge(span, right));

  FugueSpan unknown;
  unknown.id = IdFull{kUnknownPeer, 0, 0};
  unknown.content = RichtextChunk::unknown(9);
  const FugueSpan tail = unknown.split(5);
  EXPECT_FALSE(tail.real_id.has_value());
  EXPECT_EQ(tail.content, RichtextChunk::unknown(4));
}

TEST(FugueSpan, MergesOnlyAnExactContinuation) {
  FugueSpan left = text_span(IdFull{3, 100, 10}, 40, 50);
  const FugueSpan base = left.split(4);
  struct Case {
    std::string_view name;
    void (*change)(FugueSpan&);
    bool merges;
  };
  const Case kCases[] = {
      {"continuation", [](FugueSpan&) {}, true},
      {"other peer", [](FugueSpan& s) { s.id.peer = 4; }, false},
      {"counter gap", [](FugueSpan& s) { s.id.counter += 1; }, false},
      {"lamport gap", [](FugueSpan& s) { s.id.lamport += 1; }, false},
      {"other status", [](FugueSpan& s) { s.status.delete_times = 1; }, false},
      {"diff status on one side", [](FugueSpan& s) { s.diff_status = Status{}; }, false},
      {"left origin elsewhere", [](FugueSpan& s) { s.origin_left = CompactId(3, 12); }, false},
      {"no left origin", [](FugueSpan& s) { s.origin_left = {}; }, false},
      {"other right origin", [](FugueSpan& s) { s.origin_right = CompactId(7, 7); }, false},
      {"content gap", [](FugueSpan& s) { s.content = RichtextChunk::text(45, 50); }, false},
      {"real id gap", [](FugueSpan& s) { s.real_id = CompactId(3, 15); }, false},
      {"real id of another peer", [](FugueSpan& s) { s.real_id = CompactId(8, 14); }, false},
      {"real id absent on one side", [](FugueSpan& s) { s.real_id = {}; }, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FugueSpan right = base;
    c.change(right);
    EXPECT_EQ(FugueSpan::can_merge(left, right), c.merges);
  }

  FugueSpan into_left = left;
  into_left.merge_right(base);
  EXPECT_EQ(into_left, text_span(IdFull{3, 100, 10}, 40, 50));
  FugueSpan into_right = base;
  into_right.merge_left(left);
  EXPECT_EQ(into_right.id, left.id);
  EXPECT_EQ(into_right.real_id, left.real_id);
  EXPECT_EQ(into_right.origin_left, left.origin_left);
  EXPECT_EQ(into_right.content, RichtextChunk::text(40, 50));
}

}  // namespace fugue_span_test_local
}  // namespace
}  // namespace quom::richtext
