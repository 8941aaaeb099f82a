// The sequence tracker's rules one at a time: the first insert, refused positions, the order of
// concurrent inserts, the scan past and before concurrent spans, ops integrated twice, checkouts
// and diffs, and the placeholder of unknown content.
#include "quom-internal/container/richtext/tracker/tracker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quom::richtext {
namespace {
namespace tracker_test_local {

// Characters name units: the text index of a chunk is the character's code.
RichtextChunk chars(std::string_view s) {
  return RichtextChunk::text(static_cast<uint32_t>(s.front()),
                             static_cast<uint32_t>(s.front()) + static_cast<uint32_t>(s.size()));
}

// The visible text, each unit printed as its text index.
std::string text(const Tracker& t) {
  std::string out;
  for (const FugueSpan& s : t.rope().tree()) {
    if (!s.status.is_activated()) continue;
    if (!s.content.is_text()) {
      out.append(s.len(), '?');
      continue;
    }
    for (uint32_t i = s.content.start; i < s.content.end; ++i) out.push_back(static_cast<char>(i));
  }
  return out;
}

void ok(const Result<void, TrackerFailure>& r) {
  ASSERT_TRUE(r.ok()) << r.error();
}

IdFull op(PeerID peer, Counter counter) {
  return IdFull{peer, static_cast<Lamport>(counter), counter};
}

TEST(Tracker, FirstInsertHasNoOriginsAndOnlyPositionZeroFits) {
  Tracker t;
  const auto refused = t._insert_inner(1, chars("a"), op(1, 0), true);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), TrackerFailure::kPosBeyondText);
  ok(t._insert_inner(0, chars("abc"), op(1, 0), true));
  const FugueSpan& s = *t.rope().tree().begin();
  EXPECT_FALSE(s.origin_left.has_value());
  EXPECT_FALSE(s.origin_right.has_value());
  EXPECT_EQ(t.applied_vv(), (VersionVector{{1, 3}}));
  EXPECT_EQ(t.current_vv(), (VersionVector{{1, 3}}));
  EXPECT_EQ(t._insert_inner(4, chars("d"), op(1, 3), true).error(), TrackerFailure::kPosBeyondText);
}

TEST(Tracker, RefusesDeletesAndMovesThatMissTheText) {
  Tracker t;
  ok(t._insert_inner(0, chars("abc"), op(1, 0), true));
  EXPECT_EQ(t.delete_range(ID{1, 3}, ID{1, 1}, 1, 5, false).error(),
            TrackerFailure::kDeleteBeyondText);
  EXPECT_EQ(t.move_item(op(1, 3), ID{1, 0}, 3, 0).error(), TrackerFailure::kMoveSourceNotFound);
  EXPECT_EQ(t.move_item(op(1, 3), ID{1, 0}, 0, 3).error(), TrackerFailure::kPosBeyondText);
}

// Peers 2 and 3 insert at the same place of "ab" concurrently; peer `first` is integrated first.
std::string concurrent_pair(PeerID first) {
  Tracker t;
  ok(t._insert_inner(0, chars("ab"), op(1, 0), true));
  const VersionVector base{{1, 2}};
  const PeerID second = first == 2 ? 3 : 2;
  t._checkout(base, false);
  ok(t._insert_inner(1, first == 2 ? chars("X") : chars("Y"), op(first, 0), true));
  t._checkout(base, false);
  ok(t._insert_inner(1, second == 2 ? chars("X") : chars("Y"), op(second, 0), true));
  t._checkout(t.applied_vv(), false);
  return text(t);
}

TEST(Tracker, ConcurrentInsertsWithEqualOriginsGoInPeerOrder) {
  EXPECT_EQ(concurrent_pair(2), "aXYb");
  EXPECT_EQ(concurrent_pair(3), "aXYb");
}

TEST(Tracker, ScanPassesSpansLeftOfPassedOnesAndStopsAtEarlierOrigins) {
  struct Case {
    std::string_view name;
    PeerID new_peer;
    std::string want;
  };
  // Base "a"; peer 2 inserts "X" after a and then "Z" after X; the new span comes concurrently
  // after a: it passes X (lower peer) and then Z, whose left origin X it passed; a lower peer
  // stops before X.
  const Case kCases[] = {
      {"higher peer passes both", 5, "aXZY"},
      {"lower peer stays in front", 1, "aYXZ"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Tracker t;
    ok(t._insert_inner(0, chars("a"), op(9, 0), true));
    const VersionVector base{{9, 1}};
    ok(t._insert_inner(1, chars("X"), op(2, 0), true));
    ok(t._insert_inner(2, chars("Z"), op(2, 1), true));
    t._checkout(base, false);
    ok(t._insert_inner(1, chars("Y"), op(c.new_peer, 0), true));
    t._checkout(t.applied_vv(), false);
    EXPECT_EQ(text(t), c.want);
  }
  // Base "a" then "b" by peer 2 after a, and "X" by peer 5 after a: a b X. A new span after b
  // meets X, whose left origin a lies before b: the scan ends and it stays right after b.
  for (const bool x_first : {true, false}) {
    SCOPED_TRACE(x_first);
    Tracker t;
    ok(t._insert_inner(0, chars("a"), op(9, 0), true));
    const auto insert_x = [&] {
      t._checkout(VersionVector{{9, 1}}, false);
      ok(t._insert_inner(1, chars("X"), op(5, 0), true));
    };
    if (x_first) insert_x();
    t._checkout(VersionVector{{9, 1}}, false);
    ok(t._insert_inner(1, chars("b"), op(2, 0), true));
    t._checkout(VersionVector{{9, 1}, {2, 1}}, false);
    ok(t._insert_inner(2, chars("Y"), op(4, 0), true));
    if (!x_first) insert_x();
    t._checkout(t.applied_vv(), false);
    EXPECT_EQ(text(t), "abYX");
  }
}

TEST(Tracker, IntegratedInsertOnlyBecomesVisible) {
  Tracker t;
  ok(t.insert(op(1, 0), 0, RichtextChunk::style_anchor(0, AnchorType::kStart)));
  ok(t.insert(op(1, 1), 1, RichtextChunk::style_anchor(0, AnchorType::kEnd)));
  t._checkout(VersionVector{{1, 1}}, false);
  EXPECT_EQ(t.rope().len(), 1u);
  const size_t spans = t.rope().tree().size();
  ok(t.insert(op(1, 1), 1, RichtextChunk::style_anchor(0, AnchorType::kEnd)));
  EXPECT_EQ(t.rope().len(), 2u);
  EXPECT_EQ(t.rope().tree().size(), spans);
  EXPECT_EQ(t.current_vv(), (VersionVector{{1, 2}}));
}

TEST(Tracker, PartlyIntegratedDeleteAddsOnlyItsTail) {
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed);
    Tracker t;
    ok(t._insert_inner(0, chars("abcdef"), op(1, 0), true));
    // Op 2@10 deleted "bc" (its first two units) before; now the whole op "bcd" arrives.
    ok(t.delete_range(ID{2, 10}, ID{1, reversed ? 2 : 1}, reversed ? 2 : 1, 2, reversed));
    const Counter before = t.applied_vv().get(2);
    EXPECT_EQ(before, 12);
    ok(t.delete_range(ID{2, 10}, ID{1, 1}, 1, 3, reversed));
    EXPECT_EQ(t.applied_vv().get(2), 13);
    // Forward, the tail deletes "d" at position 1 with the target moved to 1@3; reversed, it
    // deletes "b" at position 1 with the target kept.
    EXPECT_EQ(text(t), "aef");
    const std::vector<Fragment>& frags = *t.id_to_cursor().fragments(2);
    ASSERT_FALSE(frags.empty());
    EXPECT_EQ(frags.back().end(), 13);
  }
}

TEST(Tracker, CheckoutsRestoreEveryStatus) {
  Tracker t;
  ok(t._insert_inner(0, chars("abcdef"), op(1, 0), true));
  ok(t.delete_range(ID{1, 6}, ID{1, 1}, 1, 2, false));
  ok(t._insert_inner(1, chars("XY"), op(2, 0), true));
  const VersionVector v1{{1, 6}};
  const VersionVector v2 = t.applied_vv();
  const std::vector<FugueSpan> at_v2(t.rope().tree().begin(), t.rope().tree().end());
  t._checkout(v2, false);
  EXPECT_EQ(std::vector<FugueSpan>(t.rope().tree().begin(), t.rope().tree().end()), at_v2);
  t._checkout(v1, false);
  EXPECT_EQ(text(t), "abcdef");
  t._checkout(v2, false);
  EXPECT_EQ(text(t), "aXYdef");
  t._checkout(v1, false);
  t._checkout(v2, false);
  for (const FugueSpan& s : t.rope().tree()) {
    const bool deleted = s.content.start == 'b' || s.content.start == 'c';
    EXPECT_EQ(s.status, deleted ? (Status{false, 1}) : Status{}) << s;
  }
  CrdtRopeDiff same = t.diff(v1, v1);
  EXPECT_EQ(same.next(), std::nullopt);
  CrdtRopeDiff d = t.diff(v1, v2);
  using D = CrdtRopeDelta;
  std::vector<D> steps;
  while (auto s = d.next()) steps.push_back(*s);
  EXPECT_THAT(steps, ::testing::ElementsAre(D{D::Retain{1}}, D{D::Insert{chars("XY"), ID{2, 0}, 0}},
                                            D{D::Delete{2}}));
  EXPECT_EQ(t.current_vv(), v1);
}

TEST(Tracker, PlaceholderCoversTheStartingContent) {
  Tracker t = Tracker::new_with_unknown();
  EXPECT_EQ(t.rope().len(), 1073741823u);
  EXPECT_TRUE(t.applied_vv().empty());
  ok(t._insert_inner(1073741823, chars("z"), op(1, 0), true));
  EXPECT_EQ(t._insert_inner(1073741825, chars("z"), op(1, 1), true).error(),
            TrackerFailure::kPosBeyondText);
  ok(t.delete_range(ID{1, 1}, ID{3, 500}, 1000, 3, false));
  const std::vector<Fragment>& deletes = *t.id_to_cursor().fragments(1);
  ASSERT_EQ(deletes.size(), 2u);
  EXPECT_EQ(std::get<IdSpan>(deletes[1].cursor.value),
            (IdSpan{kUnknownPeer, CounterSpan{1000, 1003}}));
  // The deleted placeholder piece took the target ids as its real ids.
  for (const FugueSpan& s : t.rope().tree()) {
    if (s.status.is_activated()) continue;
    EXPECT_EQ(s.id, (IdFull{kUnknownPeer, 1000, 1000}));
    EXPECT_EQ(s.real_id, OptCompactId(CompactId(3, 500)));
  }
  // Back at the empty version the content comes back as unknown content with its real ids.
  CrdtRopeDiff d = t.diff(t.applied_vv(), VersionVector());
  using D = CrdtRopeDelta;
  std::vector<D> steps;
  while (auto s = d.next()) steps.push_back(*s);
  EXPECT_THAT(steps, ::testing::ElementsAre(
                         D{D::Retain{1000}},
                         D{D::Insert{RichtextChunk::unknown(3), ID{3, 500}, std::nullopt}},
                         D{D::Retain{1073741823 - 1003}}, D{D::Delete{1}}));
  t.rope().tree().check_invariants();
}

}  // namespace tracker_test_local
}  // namespace
}  // namespace quom::richtext
