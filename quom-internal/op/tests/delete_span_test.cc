#include "quom-internal/op/delete_span.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"

namespace quom {
namespace {
namespace delete_span_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOkAndHolds;

constexpr PeerID kPeer = 1;

DeleteSpanWithId del(int64_t pos, int64_t signed_len, Counter counter) {
  return {{kPeer, counter}, {pos, signed_len}};
}

// Pushes the single-atom deletions one after another, merging while they continue each other.
std::vector<DeleteSpanWithId> run(const std::vector<DeleteSpanWithId>& atoms) {
  std::vector<DeleteSpanWithId> out;
  for (const DeleteSpanWithId& d : atoms) {
    if (!out.empty() && out.back().is_mergable(d)) {
      out.back().merge(d);
    } else {
      out.push_back(d);
    }
  }
  return out;
}

TEST(DeleteSpan, KeyRunsMergeInTheirDirection) {
  struct Case {
    std::string_view name;
    std::vector<DeleteSpanWithId> atoms;
    std::vector<DeleteSpanWithId> want;
  };
  const Case kCases[] = {
      {"Delete key three times at 5",
       {del(5, 1, 20), del(5, 1, 21), del(5, 1, 22)},
       {del(5, 3, 20)}},
      {"Backspace at 5, 4, 3", {del(5, 1, 22), del(4, 1, 21), del(3, 1, 20)}, {del(5, -3, 20)}},
      {"Backspace written as -1 spans", {del(5, -1, 22), del(4, -1, 21)}, {del(5, -2, 21)}},
      {"a single atom before a longer backward span",
       {del(5, 1, 22), del(4, -2, 20)},
       {del(5, -3, 20)}},
      {"a single atom before a longer forward span",
       {del(5, 1, 20), del(5, 2, 21)},
       {del(5, 3, 20)}},
      {"forward then backward never merges",
       {del(5, 2, 20), del(4, -2, 18)},
       {del(5, 2, 20), del(4, -2, 18)}},
      {"a gap in the counters", {del(5, 1, 20), del(5, 1, 22)}, {del(5, 1, 20), del(5, 1, 22)}},
      {"another position", {del(5, 1, 20), del(6, 1, 21)}, {del(5, 1, 20), del(6, 1, 21)}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.atoms), c.want);
  }
}

// The position rule alone, as the hints of repeated deletes use it, with the span each merge
// gives.
TEST(DeleteSpan, PositionRuleMergesContinuingSpans) {
  struct Case {
    std::string_view name;
    DeleteSpan a;
    DeleteSpan b;
    std::optional<DeleteSpan> merged;  // none: not mergeable
  };
  const Case kCases[] = {
      {"delete twice", {5, 1}, {5, 1}, DeleteSpan{5, 2}},
      {"backspace twice", {5, 1}, {4, 1}, DeleteSpan{5, -2}},
      {"single then another place", {5, 1}, {6, 1}, std::nullopt},
      {"single then a forward run from it", {5, 1}, {5, 3}, DeleteSpan{5, 4}},
      {"single then a backward run ending below it", {5, 1}, {4, -2}, DeleteSpan{5, -3}},
      {"single then a backward run ending at it", {5, 1}, {5, -2}, std::nullopt},
      {"forward run then delete", {5, 3}, {5, 1}, DeleteSpan{5, 4}},
      {"backward run then backspace", {5, -3}, {2, 1}, DeleteSpan{5, -4}},
      {"backward run then delete at its start", {5, -3}, {5, 1}, std::nullopt},
      {"forward runs", {5, 3}, {5, 2}, DeleteSpan{5, 5}},
      {"backward runs", {5, -3}, {2, -2}, DeleteSpan{5, -5}},
      {"runs of two directions", {5, 3}, {5, -2}, std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.a.is_mergable(c.b), c.merged.has_value());
    if (!c.merged) continue;
    DeleteSpan a = c.a;
    a.merge(c.b);
    EXPECT_EQ(a, *c.merged);
  }
}

// The one-step join gives what the check and the merge give, for every pair on a grid around a
// run: both directions and lengths, positions and counters either side of continuing, another
// peer, and spans at the edges of the 64-bit sums.
TEST(DeleteSpan, TryMergeAgreesWithTheCheckAndMerge) {
  constexpr int64_t kBig = int64_t{1} << 61;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const int64_t kPositions[] = {0, 7, kBig - 3, kBig, -kBig, -kBig + 2, kMax, kMin};
  const int64_t kLengths[] = {-3, -2, -1, 0, 1, 2, 3, kBig, -kBig, kMax, kMin + 1};
  const int64_t kNextLengths[] = {-2, -1, 1, 2};
  const int64_t kCounter = 20;
  const PeerID kOtherPeer = 2;
  for (int64_t pos : kPositions) {
    for (int64_t len : kLengths) {
      const DeleteSpanWithId a = del(pos, len, static_cast<Counter>(kCounter));
      // The counters just past the run (no Counter reaches past a huge run: any value will do).
      const int64_t atoms = static_cast<int64_t>(a.span.len() % 8);
      std::vector<DeleteSpanWithId> nexts;
      for (int64_t next_len : kNextLengths) {
        for (int64_t dpos : {-4, -3, -2, -1, 0, 1, 2}) {
          // Near the limits the position wraps: the pair still has to agree.
          const int64_t next_pos =
              static_cast<int64_t>(static_cast<uint64_t>(pos) + static_cast<uint64_t>(dpos));
          for (int64_t next_counter : {kCounter - 3, kCounter - 2, kCounter - 1, kCounter,
                                       kCounter + 1, kCounter + atoms, kCounter + atoms + 1}) {
            nexts.push_back(del(next_pos, next_len, static_cast<Counter>(next_counter)));
          }
        }
      }
      nexts.push_back(
          {{kOtherPeer, static_cast<Counter>(kCounter - 1)}, {pos == kMin ? pos : pos - 1, 1}});
      nexts.push_back({{kOtherPeer, static_cast<Counter>(kCounter + 1)}, {pos, 1}});
      for (const DeleteSpanWithId& b : nexts) {
        SCOPED_TRACE(debug_string(a) + " then " + debug_string(b));
        DeleteSpanWithId checked = a;
        const bool mergable = checked.is_mergable(b);
        if (mergable) checked.merge(b);
        DeleteSpanWithId joined = a;
        ASSERT_EQ(joined.try_merge(b), mergable);
        EXPECT_EQ(joined, checked);
      }
    }
  }
}

TEST(DeleteSpan, OtherPeerNeverMerges) {
  DeleteSpanWithId a = del(5, 1, 20);
  DeleteSpanWithId b{{2, 21}, {5, 1}};
  EXPECT_FALSE(a.is_mergable(b));
}

TEST(DeleteSpan, SlicesInBothDirections) {
  struct Case {
    std::string_view name;
    DeleteSpanWithId span;
    size_t from, to;
    DeleteSpanWithId want;
  };
  const Case kCases[] = {
      {"backward (1, 3)", del(5, -3, 20), 1, 3, del(4, -2, 20)},
      {"backward (0, 1)", del(5, -3, 20), 0, 1, del(5, -1, 22)},
      {"backward (2, 3)", del(5, -3, 20), 2, 3, del(3, -1, 20)},
      {"forward (1, 3)", del(5, 3, 20), 1, 3, del(5, 2, 21)},
      {"whole", del(5, 3, 20), 0, 3, del(5, 3, 20)},
      {"counter saturates", del(5, 3, std::numeric_limits<Counter>::max() - 1), 2, 3,
       del(5, 1, std::numeric_limits<Counter>::max())},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.span.slice(c.from, c.to), c.want);
  }
}

TEST(DeleteSpan, DerivedPositions) {
  DeleteSpan fwd{5, 3}, back{5, -3};
  EXPECT_EQ(fwd.next_pos(), 5);
  EXPECT_EQ(fwd.prev_pos(), 5);
  EXPECT_EQ(back.next_pos(), 2);
  EXPECT_EQ(back.prev_pos(), 6);
  EXPECT_EQ(fwd.first_deleted_pos(), 5);
  EXPECT_EQ(fwd.last_deleted_pos(), 7);
  EXPECT_EQ(back.first_deleted_pos(), 3);
  EXPECT_EQ(back.last_deleted_pos(), 5);
  EXPECT_EQ(debug_string(del(5, -3, 20)),
            "DeleteSpanWithId { id_start: 20@1, span: DeleteSpan { pos: 5, signed_len: -3 } }");
}

TEST(DeleteSpan, LengthOfTheSmallestSignedLengthDoesNotOverflow) {
  DeleteSpan span{0, std::numeric_limits<int64_t>::min()};
  EXPECT_EQ(span.len(), uint64_t{1} << 63);
  // Ids near the limits compare without overflow.
  DeleteSpanWithId a{{kPeer, std::numeric_limits<Counter>::max()},
                     {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::max()}};
  EXPECT_FALSE(a.is_mergable(a));
}

TEST(DeleteSpan, DecodedSpansMustFit) {
  constexpr int64_t kMax = std::numeric_limits<Counter>::max();
  constexpr int64_t kMin = std::numeric_limits<Counter>::min();
  struct Case {
    std::string_view name;
    int64_t pos, signed_len;
    bool ok;
  };
  const Case kCases[] = {
      {"forward", 5, 3, true},
      {"backward", 5, -3, true},
      {"longest forward", 0, kMax, true},
      {"longest backward", 0, -kMax, true},
      {"empty", 5, 0, true},
      {"too long forward", 0, kMax + 1, false},
      {"too long backward", 0, -kMax - 1, false},
      {"smallest signed length", 0, std::numeric_limits<int64_t>::min(), false},
      {"largest signed length", 0, std::numeric_limits<int64_t>::max(), false},
      {"position past 32 bits", kMax + 1, 1, false},
      {"position below 32 bits", kMin - 1, -1, false},
      {"lowest position", kMin, -kMax, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto got = DeleteSpan::from_decoded(c.pos, c.signed_len);
    if (c.ok) {
      EXPECT_THAT(got, IsOkAndHolds(DeleteSpan{c.pos, c.signed_len}));
    } else {
      EXPECT_THAT(got, IsErr(QuomError(QuomError::DecodeDataCorruptionError{})));
    }
  }
}

TEST(DeleteSpanDeathTest, MergingSpansThatDoNotContinueStops) {
  EXPECT_DEATH((DeleteSpan{5, 2}.merge({4, -2})),
               "assertion failed: self.next_pos\\(\\) == other.pos && self.direction\\(\\) == "
               "other.direction\\(\\)");
  EXPECT_DEATH((DeleteSpan{5, 2}.merge({6, 1})),
               "assertion failed: self.next_pos\\(\\) == other.pos");
  EXPECT_DEATH((DeleteSpan{5, 1}.merge({7, 2})),
               "assertion failed: self.pos == other.prev_pos\\(\\)");
  EXPECT_DEATH((DeleteSpan{5, 1}.merge({7, 1})), "internal error: entered unreachable code");
}

}  // namespace delete_span_test_local
}  // namespace
}  // namespace quom
