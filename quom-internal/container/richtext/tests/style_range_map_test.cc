#include "quom-internal/container/richtext/style_range_map.h"

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace quom {
namespace {
namespace style_range_map_test_local {

SharedStyleOp style(const char* key, Lamport lamport, PeerID peer, QuomValue value = true) {
  return SharedStyleOp::make(
      StyleOp{lamport, peer, 0, key, std::move(value), TextStyleInfoFlag::from_byte(0x84)});
}

// The runs as (length, style keys with the lamports of their ops), up to the first run longer
// than `limit` (the unstyled tail), whose length is left out.
std::string runs(const StyleRangeMap& map, size_t limit = 1000) {
  std::string out;
  for (const StyleRangeMap::RunSlice& r : map.iter_range(0, limit)) {
    out += "[";
    if (r.len < limit) out += std::to_string(r.len);
    for (const auto& [key, set] : *r.styles) {
      out += " " + std::string(key.key.str());
      for (const SharedStyleOp& op : set) out += "@" + std::to_string(op->lamport);
    }
    out += "]";
    if (r.len >= limit) break;
  }
  return out;
}

TEST(StyleRangeMap, NewMapIsOneUnstyledRunThatIgnoresEdits) {
  StyleRangeMap map;
  EXPECT_FALSE(map.has_style());
  EXPECT_TRUE(map.iter().empty());
  EXPECT_EQ(&map.insert(0, 5), &empty_styles());
  EXPECT_EQ(&map.insert(3, 5), &empty_styles());
  map.delete_range(0, 4);
  const auto all = map.iter_range(0, 10);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].len, StyleRangeMap::kFirstRunLen);
  EXPECT_EQ(all[0].start, 0u);
  EXPECT_EQ(all[0].end, 10u);
}

TEST(StyleRangeMap, MarkThenTypeInsideAndAtTheEdges) {
  StyleRangeMap map;
  const SharedStyleOp bold = style("bold", 1, 1);
  map.annotate(0, 3, bold);
  ASSERT_EQ(map.iter().size(), 1u);
  EXPECT_EQ(map.iter()[0].start, 0u);
  EXPECT_EQ(map.iter()[0].end, 3u);
  EXPECT_TRUE(map.iter()[0].styles->has_key_value("bold", true));
  EXPECT_EQ(runs(map), "[3 bold@1][]");

  // Inside the run: it grows and its set is returned.
  const Styles& inside = map.insert(1, 2);
  EXPECT_TRUE(inside.has_key_value("bold", true));
  EXPECT_EQ(runs(map), "[5 bold@1][]");
  // At the boundary after it: the unstyled run takes the new positions.
  EXPECT_TRUE(map.insert(5, 1).empty());
  EXPECT_EQ(runs(map), "[5 bold@1][]");
  // At 0: a new unstyled run goes first.
  EXPECT_EQ(&map.insert(0, 2), &empty_styles());
  EXPECT_EQ(runs(map), "[2][5 bold@1][]");
  // At 0 again, the unstyled first run grows.
  map.insert(0, 1);
  EXPECT_EQ(runs(map), "[3][5 bold@1][]");
  ASSERT_EQ(map.iter().size(), 1u);
  EXPECT_EQ(map.iter()[0].start, 3u);
  EXPECT_EQ(map.iter()[0].end, 8u);
}

TEST(StyleRangeMap, BoundaryInsertTakesTheOpsCoveringBothNeighbours) {
  StyleRangeMap map;
  const SharedStyleOp a = style("bold", 1, 1);
  const SharedStyleOp b = style("italic", 2, 1);
  map.annotate(0, 4, a);
  map.annotate(0, 2, b);
  EXPECT_EQ(runs(map), "[2 bold@1 italic@2][2 bold@1][]");
  // {A, B} | {A}: the new positions get {A}, which is the right run's set: it grows.
  const Styles& got = map.insert(2, 3);
  EXPECT_EQ(runs(map), "[2 bold@1 italic@2][5 bold@1][]");
  EXPECT_TRUE(got.has_key_value("bold", true));
  EXPECT_EQ(got.find("italic"), nullptr);
  // {A} | unstyled: nothing covers both, and the unstyled right run grows.
  EXPECT_TRUE(map.insert(7, 1).empty());
  // {A} | {A, C} with C on the right only: a run of its own with {A} goes before the right run.
  map.annotate(10, 12, a);
  map.annotate(10, 12, style("link", 3, 1, "x"));
  EXPECT_EQ(runs(map), "[2 bold@1 italic@2][5 bold@1][3][2 bold@1 link@3][]");
  const Styles& between = map.insert(10, 1);
  EXPECT_EQ(runs(map), "[2 bold@1 italic@2][5 bold@1][3][1][2 bold@1 link@3][]");
  EXPECT_TRUE(between.empty());  // the left neighbour (unstyled) shares nothing
  map.annotate(9, 10, a);
  EXPECT_EQ(runs(map), "[2 bold@1 italic@2][5 bold@1][2][1 bold@1][1][2 bold@1 link@3][]");
  map.delete_range(10, 11);  // the unstyled single position goes; runs are not merged
  EXPECT_EQ(runs(map), "[2 bold@1 italic@2][5 bold@1][2][1 bold@1][2 bold@1 link@3][]");
  const Styles& split = map.insert(10, 2);
  EXPECT_EQ(runs(map), "[2 bold@1 italic@2][5 bold@1][2][1 bold@1][2 bold@1][2 bold@1 link@3][]");
  EXPECT_TRUE(split.has_key_value("bold", true));
  EXPECT_EQ(split.find("link"), nullptr);
}

TEST(StyleRangeMap, OverlappingMarksOfOneKeyRankByLamportThenPeer) {
  StyleRangeMap map;
  map.annotate(0, 6, style("color", 5, 9, "red"));
  map.annotate(3, 9, style("color", 7, 1, "blue"));
  EXPECT_EQ(runs(map), "[3 color@5][3 color@5@7][3 color@7][]");
  const auto ranges = map.iter();
  ASSERT_EQ(ranges.size(), 3u);
  EXPECT_TRUE(ranges[0].styles->has_key_value("color", "red"));
  EXPECT_TRUE(ranges[1].styles->has_key_value("color", "blue"));  // lamport 7 wins
  EXPECT_FALSE(ranges[1].styles->has_key_value("color", "red"));
  EXPECT_EQ(ranges[1].styles->find("color")->size(), 2u);

  StyleRangeMap tie;
  tie.annotate(0, 4, style("color", 5, 2, "green"));
  tie.annotate(0, 4, style("color", 5, 1, "red"));
  EXPECT_TRUE(tie.iter()[0].styles->has_key_value("color", "green"));  // the greater peer wins
  // An unmark is an op with a Null value that wins the same way.
  tie.annotate(2, 4, style("color", 6, 1, QuomValue()));
  EXPECT_TRUE(tie.iter()[1].styles->has_key_value("color", QuomValue()));
  EXPECT_FALSE(tie.iter()[1].styles->has_key_value("size", QuomValue()));
}

TEST(StyleRangeMap, AnnotatingTheSameOpTwiceChangesNothing) {
  StyleRangeMap map;
  map.annotate(0, 3, style("bold", 4, 2));
  const Styles before = *map.iter()[0].styles;
  map.annotate(0, 3, style("bold", 4, 2, false));  // equal rank: not added, whatever its value
  EXPECT_EQ(*map.iter()[0].styles, before);
  EXPECT_EQ(runs(map), "[3 bold@4][]");
}

TEST(StyleRangeMap, DeleteRemovesCoveredRunsAndShortensOthers) {
  StyleRangeMap map;
  map.annotate(2, 4, style("bold", 1, 1));
  map.annotate(6, 9, style("italic", 2, 1));
  EXPECT_EQ(runs(map), "[2][2 bold@1][2][3 italic@2][]");
  map.delete_range(7, 8);  // inside one run
  EXPECT_EQ(runs(map), "[2][2 bold@1][2][2 italic@2][]");
  map.delete_range(1, 5);  // covers the bold run whole, cuts its neighbours
  EXPECT_EQ(runs(map), "[1][1][2 italic@2][]");
  map.delete_range(3, 3);
  EXPECT_EQ(runs(map), "[1][1][2 italic@2][]");
  map.delete_range(0, 4);
  EXPECT_TRUE(map.iter().empty());
}

TEST(StyleRangeMap, EmptyAnnotateTurnsTrackingOnWithoutCutting) {
  StyleRangeMap map;
  map.annotate(4, 4, style("bold", 1, 1));
  EXPECT_TRUE(map.has_style());
  EXPECT_EQ(map.iter_range(0, 10).size(), 1u);
  map.insert(2, 3);  // tracked now: the single run grows
  EXPECT_EQ(map.iter_range(0, 10)[0].len, StyleRangeMap::kFirstRunLen + 3);
}

TEST(StyleRangeMap, AnnotateReportsEachRunAndIterRangeClipsTheEnds) {
  StyleRangeMap map;
  map.annotate(0, 2, style("bold", 1, 1));
  map.annotate(4, 6, style("italic", 2, 1));
  std::vector<std::pair<size_t, size_t>> seen;  // (length, number of keys)
  map.annotate(1, 5, style("code", 3, 1),
               [&](const Styles& s, size_t len) { seen.emplace_back(len, s.size()); });
  EXPECT_EQ(seen, (std::vector<std::pair<size_t, size_t>>{{1, 2}, {2, 1}, {1, 2}}));
  const auto slices = map.iter_range(1, 5);
  ASSERT_EQ(slices.size(), 3u);
  EXPECT_EQ(slices[0].len, 1u);  // bold+code 1..2
  EXPECT_EQ(slices[2].len, 1u);  // italic+code 4..5
  const auto wider = map.iter_range(0, 5);
  ASSERT_EQ(wider.size(), 4u);
  EXPECT_EQ(wider[0].start, 0u);
  EXPECT_EQ(wider[0].end, 1u);
  const auto inner = map.iter_range(3, 4);
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(inner[0].start, 1u);  // the code run 2..4 holds the range at offsets 1..2
  EXPECT_EQ(inner[0].end, 2u);
  EXPECT_TRUE(map.iter_range(3, 3).empty());
}

TEST(StyleRangeMap, UpdateStylesBackwardWalksUntilTheVisitorStops) {
  StyleRangeMap map;
  const SharedStyleOp bold = style("bold", 1, 1);
  map.annotate(2, 8, bold);
  map.annotate(4, 6, style("italic", 2, 1));
  EXPECT_EQ(runs(map), "[2][2 bold@1][2 bold@1 italic@2][2 bold@1][]");
  // Take bold off from the run holding 7 back to the first run without it.
  const size_t visited = map.update_styles_backward(7, [&](Styles& s) {
    StyleValue* set = s.find("bold");
    if (set == nullptr || !set->remove(*bold)) return false;
    if (set->empty()) s.erase("bold");
    return true;
  });
  EXPECT_EQ(visited, 8u);  // three bold runs and the unstyled run that stopped the walk
  EXPECT_EQ(runs(map), "[2][2][2 italic@2][2][]");
  EXPECT_EQ(map.update_styles_backward(0, [](Styles&) { return true; }), 2u);
}

// Random edits against a model that keeps, per entity position, the ranks of the ops covering
// it: typed positions take the ops covering both neighbours (none at position 0).
TEST(StyleRangeMap, RandomEditsAgreeWithAPerPositionModel) {
  using Rank = std::pair<Lamport, PeerID>;
  std::mt19937_64 rng(21);
  const auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  StyleRangeMap map;
  std::vector<std::set<Rank>> model;
  const char* const kKeys[] = {"bold", "italic", "link"};
  Lamport lamport = 0;
  for (int step = 0; step < 20'000; ++step) {
    SCOPED_TRACE(step);
    const size_t n = model.size();
    const size_t kind = pick(10);
    if (kind < 5 || n == 0) {
      const size_t pos = pick(n + 1);
      const size_t len = 1 + pick(4);
      std::set<Rank> got;
      for (const auto& [key, set] : map.insert(pos, len)) {
        for (const SharedStyleOp& op : set) got.insert({op->lamport, op->peer});
      }
      std::set<Rank> want;
      if (pos > 0 && pos < n) {
        std::set_intersection(model[pos - 1].begin(), model[pos - 1].end(), model[pos].begin(),
                              model[pos].end(), std::inserter(want, want.begin()));
      }
      if (!map.has_style()) want.clear();
      ASSERT_EQ(got, want);
      model.insert(model.begin() + pos, len, want);
    } else if (kind < 7) {
      const size_t start = pick(n + 1);
      const size_t end = std::min(n, start + pick(8));
      map.delete_range(start, end);
      model.erase(model.begin() + start, model.begin() + end);
    } else {
      const size_t start = pick(n + 1);
      const size_t end = std::min(n, start + pick(12));
      const PeerID peer = 1 + pick(3);
      map.annotate(start, end, style(kKeys[pick(3)], ++lamport, peer));
      for (size_t i = start; i < end; ++i) model[i].insert({lamport, peer});
    }
    if (n > 400) {  // keep the text short so the model stays cheap
      map.delete_range(0, 200);
      model.erase(model.begin(), model.begin() + 200);
    }
    if (step % 17 != 0) continue;
    size_t pos = 0;
    for (const StyleRangeMap::RunSlice& r : map.iter_range(0, model.size())) {
      std::set<Rank> ranks;
      for (const auto& [key, set] : *r.styles) {
        for (const SharedStyleOp& op : set) ranks.insert({op->lamport, op->peer});
      }
      for (size_t i = r.start; i < r.end; ++i, ++pos) ASSERT_EQ(ranks, model[pos]) << "at " << pos;
    }
    ASSERT_EQ(pos, model.size());
  }
}

// The style set at each position below `limit`, as the ranks of each key's ops.
std::vector<std::string> per_position(const StyleRangeMap& map, size_t limit) {
  std::vector<std::string> out;
  for (const StyleRangeMap::RunSlice& r : map.iter_range(0, limit)) {
    std::string set;
    for (const auto& [key, ops] : *r.styles) {
      set += " " + std::string(key.key.str());
      for (const SharedStyleOp& op : ops) {
        set += fmt::format("@{}.{}={}", op->lamport, op->peer, debug_string(op->value));
      }
    }
    out.insert(out.end(), r.end - r.start, set);
  }
  return out;
}

TEST(StyleRangeMap, FromRangesIsAnnotatingEachInTurn) {
  std::mt19937_64 rng(11);
  const char* keys[] = {"bold", "italic", "link"};
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    std::vector<StyleRangeMap::Range> ranges;
    const int n = static_cast<int>(rng() % 8);
    for (int i = 0; i < n; ++i) {
      const size_t start = rng() % 30;
      const size_t end = start + rng() % 10;  // empty now and then
      // Now and then a rank taken already, with another value.
      const Lamport lamport = rng() % 6 == 0 ? 0 : static_cast<Lamport>(i + 1);
      ranges.push_back(
          {style(keys[rng() % 3], lamport, 1, QuomValue(static_cast<int64_t>(i))), {start, end}});
    }
    StyleRangeMap annotated;
    for (const auto& [op, range] : ranges) annotated.annotate(range.first, range.second, op);
    const StyleRangeMap built = StyleRangeMap::from_ranges(ranges);
    EXPECT_EQ(built.has_style(), annotated.has_style());
    EXPECT_EQ(per_position(built, 50), per_position(annotated, 50));
    EXPECT_EQ(built.iter_range(0, 50).back().len, annotated.iter_range(0, 50).back().len);
  }
}

TEST(Styles, DebugFormsAndEquality) {
  const SharedStyleOp bold = style("bold", 5, 1);
  Styles a;
  EXPECT_TRUE(a.insert_op(bold));
  EXPECT_FALSE(a.insert_op(style("bold", 5, 1)));
  EXPECT_EQ(debug_string(a),
            "Styles { styles: {Key(InternalString(\"bold\")): {StyleOp { lamport: 5, peer: 1, "
            "cnt: 0, key: InternalString(\"bold\"), value: Bool(true), info: TextStyleInfo { "
            "data: 10000100, expand_before: false, expand_after: true } }}} }");
  Styles b;
  b.insert_op(style("bold", 5, 1));  // another op with equal fields
  EXPECT_EQ(a, b);
  Styles c;
  c.insert_op(style("bold", 5, 1, false));
  EXPECT_NE(a, c);
  EXPECT_EQ(debug_string(StyleRangeMap::Elem{Styles(), 3}),
            "Elem { styles: Styles { styles: {} }, len: 3 }");
  EXPECT_TRUE(empty_styles().empty());
}

}  // namespace style_range_map_test_local
}  // namespace
}  // namespace quom
