// The tracker's rope: finders at borders, deletes (inside one span, across spans, reversed, over
// hidden spans, past the end), document order of leaves, and the diff between the two views.
#include "quom-internal/container/richtext/tracker/crdt_rope.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace quom::richtext {
namespace {
namespace crdt_rope_test_local {

constexpr Status kDeleted{false, 1};
constexpr Status kFuture{true, 0};

FugueSpan text(PeerID peer, Counter counter, uint32_t start, uint32_t end, Status status = {}) {
  FugueSpan s;
  s.id = IdFull{peer, static_cast<Lamport>(counter + 100), counter};
  s.real_id = CompactId(peer, counter);
  s.status = status;
  s.content = RichtextChunk::text(start, end);
  return s;
}

FugueSpan unknown(Counter counter, uint32_t len, Status status = {}) {
  FugueSpan s;
  s.id = IdFull{kUnknownPeer, 0, counter};
  s.status = status;
  s.content = RichtextChunk::unknown(len);
  return s;
}

std::vector<FugueSpan> spans(const CrdtRope& rope) {
  return {rope.tree().begin(), rope.tree().end()};
}

std::vector<LeafHandle> leaves(const CrdtRope& rope) {
  std::vector<LeafHandle> out;
  for (auto it = rope.tree().begin(); it != rope.tree().end(); ++it) out.push_back(it.handle());
  return out;
}

CrdtRope rope_of(std::vector<FugueSpan> list) {
  CrdtRope rope;
  for (FugueSpan& s : list) rope.push_back(std::move(s));
  return rope;
}

auto ignore = [](const FugueSpan&) {};

TEST(CrdtRope, FindersTakeTheirSideOfABorder) {
  // "abc" visible, two hidden units, "defg" visible.
  const CrdtRope rope = rope_of({text(1, 0, 0, 3), text(1, 3, 3, 5, kDeleted), text(1, 5, 5, 9)});
  const std::vector<LeafHandle> h = leaves(rope);
  struct Case {
    std::string_view name;
    bool prefer_left;
    size_t pos;
    btree::Cursor cursor;
    bool found;
  };
  const Case kCases[] = {
      {"left on the border", true, 3, {h[0], 3}, true},
      {"right on the border", false, 3, {h[2], 0}, true},
      {"left at the start", true, 0, {h[0], 0}, true},
      {"right at the start", false, 0, {h[0], 0}, true},
      {"left inside", true, 5, {h[2], 2}, true},
      {"right inside", false, 5, {h[2], 2}, true},
      {"left at the end", true, 7, {h[2], 4}, true},
      {"right at the end", false, 7, {h[2], 4}, false},
      {"left past the end", true, 9, {h[2], 6}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto at = c.prefer_left ? rope.query_prefer_left(c.pos) : rope.query_prefer_right(c.pos);
    ASSERT_TRUE(at.has_value());
    EXPECT_EQ(at->cursor, c.cursor);
    EXPECT_EQ(at->found, c.found);
  }
  // Over a hidden span alone, prefer-left stays at its start and prefer-right keeps the rest.
  const CrdtRope hidden = rope_of({text(1, 0, 0, 4, kFuture)});
  EXPECT_EQ(hidden.query_prefer_left(0)->cursor.offset, 0u);
  EXPECT_TRUE(hidden.query_prefer_left(0)->found);
  EXPECT_FALSE(hidden.query_prefer_right(2)->found);
  EXPECT_EQ(hidden.query_prefer_right(2)->cursor.offset, 2u);
}

TEST(CrdtRope, DeleteOfLengthZeroChangesNothing) {
  CrdtRope rope = rope_of({text(1, 0, 0, 10)});
  int notified = 0;
  const auto split =
      rope.delete_range(ID{1, 0}, 4, 0, false, [&](const FugueSpan&) { ++notified; });
  ASSERT_TRUE(split.ok());
  EXPECT_TRUE(split->empty());
  EXPECT_EQ(notified, 0);
  EXPECT_EQ(spans(rope), std::vector{text(1, 0, 0, 10)});
}

TEST(CrdtRope, DeleteInTheMiddleLeavesThreeSpans) {
  FugueSpan whole = text(2, 20, 0, 10);
  whole.origin_left = CompactId(9, 9);
  whole.origin_right = CompactId(8, 8);
  CrdtRope rope = rope_of({whole});
  const LeafHandle own = leaves(rope)[0];
  std::vector<FugueSpan> notified;
  const auto split =
      rope.delete_range(ID{2, 23}, 3, 4, false, [&](const FugueSpan& s) { notified.push_back(s); });
  ASSERT_TRUE(split.ok());

  const std::vector<LeafHandle> h = leaves(rope);
  ASSERT_EQ(h.size(), 3u);
  EXPECT_EQ(h[0], own);
  // Both parts right of the kept one moved, each with its ids.
  EXPECT_THAT(*split, testing::ElementsAre(CrdtRope::Moved{h[1], IdSpan{2, CounterSpan{23, 27}}},
                                           CrdtRope::Moved{h[2], IdSpan{2, CounterSpan{27, 30}}}));
  const std::vector<FugueSpan> s = spans(rope);
  EXPECT_EQ(s[0].content, RichtextChunk::text(0, 3));
  EXPECT_TRUE(s[0].status.is_activated());
  EXPECT_EQ(s[1].content, RichtextChunk::text(3, 7));
  EXPECT_EQ(s[1].status, kDeleted);
  EXPECT_EQ(s[2].content, RichtextChunk::text(7, 10));
  EXPECT_TRUE(s[2].status.is_activated());
  EXPECT_EQ(s[2].origin_left, OptCompactId(CompactId(2, 26)));  // the unit at offset 6
  EXPECT_EQ(s[2].origin_right, whole.origin_right);
  EXPECT_EQ(s[2].id, (IdFull{2, 127, 27}));
  EXPECT_EQ(s[2].real_id, OptCompactId(CompactId(2, 27)));
  ASSERT_EQ(notified.size(), 1u);
  EXPECT_EQ(notified[0].id.counter, 23);
  EXPECT_TRUE(notified[0].status.is_activated());
  EXPECT_EQ(rope.len(), 6u);
  rope.tree().check_invariants();
}

TEST(CrdtRope, DeleteCutsOneSpanAtEitherEnd) {
  struct Case {
    std::string_view name;
    size_t pos;
    size_t len;
    std::vector<RichtextChunk> contents;
    std::vector<Status> statuses;
  };
  const Case kCases[] = {
      {"whole span", 0, 10, {RichtextChunk::text(0, 10)}, {kDeleted}},
      {"at the start",
       0,
       4,
       {RichtextChunk::text(0, 4), RichtextChunk::text(4, 10)},
       {kDeleted, Status{}}},
      {"at the end",
       6,
       4,
       {RichtextChunk::text(0, 6), RichtextChunk::text(6, 10)},
       {Status{}, kDeleted}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CrdtRope rope = rope_of({text(1, 0, 0, 10)});
    const auto split = rope.delete_range(ID{1, 0}, c.pos, c.len, false, ignore);
    ASSERT_TRUE(split.ok());
    const std::vector<FugueSpan> s = spans(rope);
    ASSERT_EQ(s.size(), c.contents.size());
    for (size_t i = 0; i < s.size(); ++i) {
      EXPECT_EQ(s[i].content, c.contents[i]);
      EXPECT_EQ(s[i].status, c.statuses[i]);
    }
    EXPECT_EQ(split->size(), s.size() - 1);
  }
}

TEST(CrdtRope, ReversedDeleteLeavesTheForwardRopeAndNotifiesFromTheLast) {
  // Unknown "....." visible, a deleted span, unknown "....." visible; positions 3..7 are units
  // 3 and 4 of the first placeholder piece and 5 and 6 of the second (their counters are their
  // positions).
  const std::vector<FugueSpan> before = {unknown(0, 5), text(1, 0, 0, 3, kDeleted), unknown(5, 5)};
  CrdtRope reversed = rope_of(before);
  std::vector<std::pair<Counter, uint32_t>> notified;  // (first counter, units)
  const auto split = reversed.delete_range(ID{7, 40}, 3, 4, true, [&](const FugueSpan& s) {
    EXPECT_TRUE(s.status.is_activated());
    notified.emplace_back(s.id.counter, s.len());
  });
  ASSERT_TRUE(split.ok());
  EXPECT_THAT(notified, testing::ElementsAre(std::pair{5, 2u}, std::pair{3, 2u}));

  CrdtRope forward = rope_of(before);
  ASSERT_TRUE(forward.delete_range(ID{7, 40}, 3, 4, false, ignore).ok());
  EXPECT_EQ(spans(reversed), spans(forward));
  // Unit 3 took 40, 4 took 41, 5 took 42, 6 took 43, as when deleted one by one from the last.
  std::vector<std::pair<Counter, Counter>> real;  // (position, real counter) of deleted units
  for (const FugueSpan& s : spans(reversed)) {
    for (uint32_t k = 0; s.status == kDeleted && s.id.peer == kUnknownPeer && k < s.len(); ++k) {
      real.emplace_back(s.id_at(k).counter, s.real_id.value().counter() + static_cast<Counter>(k));
    }
  }
  EXPECT_THAT(real, testing::ElementsAre(std::pair{3, 40}, std::pair{4, 41}, std::pair{5, 42},
                                         std::pair{6, 43}));
  EXPECT_EQ(reversed.len(), 6u);
  reversed.tree().check_invariants();
}

TEST(CrdtRope, DeleteAcrossSpansSkipsHiddenOnesAndNamesUnknownContent) {
  // Unknown "....." visible, a deleted text span, a future span, unknown "....." visible.
  CrdtRope rope = rope_of(
      {unknown(0, 5), text(1, 0, 0, 3, kDeleted), text(1, 3, 3, 4, kFuture), unknown(5, 5)});
  std::vector<Counter> notified;
  const auto split = rope.delete_range(
      ID{9, 50}, 2, 6, false, [&](const FugueSpan& s) { notified.push_back(s.id.counter); });
  ASSERT_TRUE(split.ok());
  EXPECT_THAT(notified, testing::ElementsAre(2, 5));
  const std::vector<FugueSpan> s = spans(rope);
  ASSERT_EQ(s.size(), 6u);
  EXPECT_EQ(s[0].content, RichtextChunk::unknown(2));
  EXPECT_FALSE(s[0].real_id.has_value());
  EXPECT_EQ(s[1].status, kDeleted);
  EXPECT_EQ(s[1].real_id, OptCompactId(CompactId(9, 50)));
  EXPECT_EQ(s[2], text(1, 0, 0, 3, kDeleted));  // hidden spans are left alone
  EXPECT_EQ(s[3], text(1, 3, 3, 4, kFuture));
  EXPECT_EQ(s[4].content, RichtextChunk::unknown(3));
  EXPECT_EQ(s[4].real_id, OptCompactId(CompactId(9, 53)));  // 3 visible units after 50
  EXPECT_TRUE(s[5].status.is_activated());
  EXPECT_FALSE(s[5].real_id.has_value());
  const std::vector<LeafHandle> h = leaves(rope);
  EXPECT_THAT(*split, testing::ElementsAre(
                          CrdtRope::Moved{h[1], IdSpan{kUnknownPeer, CounterSpan{2, 5}}},
                          CrdtRope::Moved{h[5], IdSpan{kUnknownPeer, CounterSpan{8, 10}}}));
  EXPECT_EQ(rope.len(), 4u);
  rope.tree().check_invariants();
}

// A caller that looked at the units first hands the delete the cursor of the first one: the
// delete must leave the rope, the moved parts and the notifications of one that looks it up.
TEST(CrdtRope, DeleteFromAGivenCursorEqualsOneThatLooksItUp) {
  const std::vector<FugueSpan> before = {unknown(0, 5), text(1, 0, 0, 3, kDeleted),
                                         text(1, 3, 3, 4, kFuture), text(2, 0, 0, 6),
                                         unknown(5, 5)};
  struct Case {
    std::string_view name;
    size_t pos;
    size_t len;
    bool reversed;
  };
  const Case kCases[] = {
      {"inside a span", 6, 2, false},       {"a span's tail", 8, 2, false},
      {"a span's head", 5, 2, false},       {"a whole span", 5, 6, false},
      {"across hidden spans", 3, 5, false}, {"reversed across", 3, 5, true},
      {"reversed inside", 6, 3, true},      {"to the end", 12, 4, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CrdtRope looked_up = rope_of(before);
    CrdtRope given = rope_of(before);
    std::vector<Counter> notified_looked_up;
    std::vector<Counter> notified_given;
    const auto a = looked_up.delete_range(
        ID{9, 50}, c.pos, c.len, c.reversed,
        [&](const FugueSpan& s) { notified_looked_up.push_back(s.id.counter); });
    const btree::Cursor at = given.query_prefer_right(c.pos)->cursor;
    const auto b = given.delete_range(
        ID{9, 50}, c.pos, c.len, c.reversed,
        [&](const FugueSpan& s) { notified_given.push_back(s.id.counter); }, at);
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(spans(given), spans(looked_up));
    EXPECT_EQ(notified_given, notified_looked_up);
    ASSERT_EQ(b->size(), a->size());
    for (size_t i = 0; i < a->size(); ++i) {
      EXPECT_EQ((*b)[i].ids, (*a)[i].ids);
      EXPECT_EQ(given.get((*b)[i].leaf), looked_up.get((*a)[i].leaf));
    }
    given.tree().check_invariants();
  }
}

TEST(CrdtRope, SplitOffPieceMergesIntoTheSpanItContinues) {
  // Backspacing over one span: each deleted unit joins the deleted piece after it.
  CrdtRope rope = rope_of({text(1, 0, 0, 10)});
  for (size_t pos = 9; pos >= 6; --pos) {
    const auto split = rope.delete_range(ID{1, static_cast<Counter>(pos)}, pos, 1, false, ignore);
    ASSERT_TRUE(split.ok());
    // Only the deleted unit moved, into the deleted piece after it.
    const IdSpan unit{1, CounterSpan{static_cast<Counter>(pos), static_cast<Counter>(pos + 1)}};
    EXPECT_THAT(*split, testing::ElementsAre(CrdtRope::Moved{leaves(rope)[1], unit}));
  }
  const std::vector<FugueSpan> s = spans(rope);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[1].content, RichtextChunk::text(6, 10));
  EXPECT_EQ(s[1].id.counter, 6);
  EXPECT_EQ(s[1].status, kDeleted);
}

TEST(CrdtRope, DeletePastTheVisibleUnitsIsRefusedAndChangesNothing) {
  const std::vector<FugueSpan> before = {text(1, 0, 0, 4), text(1, 4, 4, 6, kDeleted)};
  struct Case {
    std::string_view name;
    size_t pos;
    size_t len;
    bool reversed;
  };
  const Case kCases[] = {
      {"runs past the end", 2, 3, false},  {"reversed past the end", 2, 3, true},
      {"starts at the end", 4, 1, false},  {"starts past the end", 9, 1, false},
      {"huge length", 1, SIZE_MAX, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CrdtRope rope = rope_of(before);
    const auto split = rope.delete_range(ID{1, 0}, c.pos, c.len, c.reversed, ignore);
    ASSERT_FALSE(split.ok());
    EXPECT_EQ(split.error(), TrackerFailure::kDeleteBeyondText);
    EXPECT_EQ(spans(rope), before);
  }
}

TEST(CrdtRope, ComparesLeavesWithTheEndAfterAll) {
  const CrdtRope rope = rope_of({text(1, 0, 0, 1), text(1, 1, 1, 2)});
  const std::vector<LeafHandle> h = leaves(rope);
  const std::optional<LeafHandle> end;
  EXPECT_EQ(rope.cmp_pos(end, h[0]), std::strong_ordering::greater);
  EXPECT_EQ(rope.cmp_pos(h[1], end), std::strong_ordering::less);
  EXPECT_EQ(rope.cmp_pos(end, end), std::strong_ordering::equal);
  EXPECT_EQ(rope.cmp_pos(h[0], h[1]), std::strong_ordering::less);
  EXPECT_EQ(rope.cmp_pos(h[1], h[1]), std::strong_ordering::equal);
}

std::vector<CrdtRopeDelta> collect(CrdtRopeDiff diff) {
  std::vector<CrdtRopeDelta> out;
  while (std::optional<CrdtRopeDelta> step = diff.next()) out.push_back(*step);
  return out;
}

TEST(CrdtRope, DiffRetainsUpToEachChangeAndDeletesBackToBack) {
  std::vector<FugueSpan> list = {
      text(1, 0, 0, 4),              // old position 0..4, unchanged
      text(1, 4, 4, 6),              // deleted in the new view
      text(1, 6, 6, 9),              // deleted too, right after
      text(1, 9, 9, 10, kFuture),    // inserted in the new view
      text(1, 10, 10, 12),           // retained
      unknown(0, 3, kDeleted),       // revived placeholder content
      text(1, 12, 12, 14, kDeleted)  // touched, hidden in both views
  };
  list[1].diff_status = kDeleted;
  list[2].diff_status = kDeleted;
  list[3].diff_status = Status{};
  list[5].diff_status = Status{};
  list[5].real_id = CompactId(5, 5);
  list[6].diff_status = Status{false, 2};
  const CrdtRope rope = rope_of(list);
  using D = CrdtRopeDelta;
  EXPECT_THAT(
      collect(rope.get_diff()),
      testing::ElementsAre(D{D::Retain{4}}, D{D::Delete{2}}, D{D::Delete{3}},
                           D{D::Insert{RichtextChunk::text(9, 10), ID{1, 9}, 109}}, D{D::Retain{2}},
                           D{D::Insert{RichtextChunk::unknown(3), ID{5, 5}, std::nullopt}}));
}

TEST(CrdtRope, DiffOfAnUntouchedRopeIsEmpty) {
  std::vector<FugueSpan> list;
  for (Counter i = 0; i < 2000; ++i) list.push_back(text(1, i * 2, 0, 2));
  list[1500].diff_status = list[1500].status;
  const CrdtRope rope = rope_of(list);
  EXPECT_TRUE(collect(rope.get_diff()).empty());
  CrdtRope changed = rope_of(list);
  changed.tree().update_leaf(leaves(changed)[1700], [](FugueSpan& s) { s.diff_status = kDeleted; });
  using D = CrdtRopeDelta;
  EXPECT_THAT(collect(changed.get_diff()),
              testing::ElementsAre(D{D::Retain{3400}}, D{D::Delete{2}}));
}

}  // namespace crdt_rope_test_local
}  // namespace
}  // namespace quom::richtext
