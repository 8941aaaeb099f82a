// The insert-id index: fragment growth and cutting, delete-run merging in both directions,
// lookups in gaps, re-pointing after splits, lookups over spans in either direction, and insert
// sets against a plain per-unit model through their switch to the B-tree form.
#include "quom-internal/container/richtext/tracker/id_to_cursor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <vector>

#include "quom-internal/container/richtext/fugue_span.h"

namespace quom::richtext {
namespace {
namespace id_to_cursor_test_local {

LeafHandle leaf(uint32_t n) {
  return LeafHandle{n, 1};
}

std::vector<std::pair<Counter, uint32_t>> fragment_runs(const IdToCursor& index, PeerID peer) {
  std::vector<std::pair<Counter, uint32_t>> out;
  if (const auto* list = index.fragments(peer)) {
    for (const Fragment& f : *list) out.emplace_back(f.counter, f.cursor.len());
  }
  return out;
}

std::vector<LookupItem> lookup(const IdToCursor& index, IdSpan span) {
  std::vector<LookupItem> out;
  index.iter(span, [&](const LookupItem& item) { out.push_back(item); });
  return out;
}

TEST(IdToCursor, OneUnitInsertsIntoOneLeafGrowAFragmentBelow256) {
  IdToCursor index;
  for (Counter c = 0; c < 300; ++c) index.insert(1, c, Cursor::insert(leaf(7), 1));
  EXPECT_THAT(fragment_runs(index, 1),
              testing::ElementsAre(std::pair{0, 255u}, std::pair{255, 45u}));
  // Another leaf, or a longer run, starts a new fragment.
  index.insert(1, 300, Cursor::insert(leaf(8), 1));
  index.insert(1, 301, Cursor::insert(leaf(8), 2));
  EXPECT_EQ(fragment_runs(index, 1).size(), 4u);
  EXPECT_EQ(index.get_insert(1, 299), leaf(7));
  EXPECT_EQ(index.get_insert(1, 302), leaf(8));
}

// insert_run is insert() of an insert cursor: the same fragments and lookups, whether a run
// grows the last fragment or starts its own.
TEST(IdToCursor, InsertRunActsAsInsertOfAnInsertCursor) {
  struct Run {
    Counter counter;
    uint32_t leaf;
    uint32_t len;
  };
  struct Case {
    const char* name;
    PeerID peer;
    std::vector<Run> runs;
  };
  std::vector<Run> typed;  // one unit at a time into one leaf, past the fragment cap
  for (Counter c = 0; c < 300; ++c) typed.push_back({c, 3, 1});
  const std::vector<Case> cases = {
      {"one-unit runs into one leaf, past 256 units", 1, typed},
      {"one-unit runs into other leaves", 1, {{0, 1, 1}, {1, 2, 1}, {2, 2, 1}, {3, 1, 1}}},
      {"a one-unit run after a gap", 1, {{0, 1, 1}, {2, 1, 1}, {3, 1, 1}}},
      {"a one-unit run after a longer one", 1, {{0, 1, 4}, {4, 1, 1}, {5, 1, 2}, {7, 1, 1}}},
      {"a run of the fragment cap and one past it", 1, {{0, 1, 256}, {256, 1, 1}, {257, 2, 257}}},
      {"a long run, then one unit", 1, {{0, 4, 600}, {600, 4, 1}}},
      {"the placeholder's run", kUnknownPeer, {{0, 1, 0x3FFFFFFF}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IdToCursor by_run;
    IdToCursor by_cursor;
    for (IdToCursor* index : {&by_run, &by_cursor})
      index->insert(c.peer, -5, Cursor::del(IdSpan{9, {0, 5}}));
    for (const Run& r : c.runs) {
      by_run.insert_run(c.peer, r.counter, leaf(r.leaf), r.len);
      by_cursor.insert(c.peer, r.counter, Cursor::insert(leaf(r.leaf), r.len));
    }
    EXPECT_EQ(fragment_runs(by_run, c.peer), fragment_runs(by_cursor, c.peer));
    const Counter end =
        c.runs.back().counter + static_cast<Counter>(std::min<uint32_t>(c.runs.back().len, 1000));
    EXPECT_EQ(lookup(by_run, IdSpan{c.peer, {-5, end}}),
              lookup(by_cursor, IdSpan{c.peer, {-5, end}}));
  }
}

TEST(IdToCursor, LongInsertRunsAreCutInto256UnitFragments) {
  IdToCursor index;
  index.insert(3, 1000, Cursor::insert(leaf(2), 600));
  EXPECT_THAT(
      fragment_runs(index, 3),
      testing::ElementsAre(std::pair{1000, 256u}, std::pair{1256, 256u}, std::pair{1512, 88u}));
  for (Counter c : {1000, 1255, 1256, 1599}) EXPECT_EQ(index.get_insert(3, c), leaf(2));
  // A run of exactly 256 stays whole; the placeholder's run is never cut.
  index.insert(3, 1600, Cursor::insert(leaf(2), 256));
  EXPECT_EQ(fragment_runs(index, 3).back(), (std::pair{1600, 256u}));
  index.insert(kUnknownPeer, 0, Cursor::insert(leaf(1), 0x3FFFFFFF));
  EXPECT_THAT(fragment_runs(index, kUnknownPeer), testing::ElementsAre(std::pair{0, 0x3FFFFFFFu}));
}

TEST(IdToCursor, DeleteRunsMergeAlongTheirDirection) {
  struct Case {
    std::string_view name;
    CounterSpan a;
    CounterSpan b;
    std::optional<CounterSpan> merged;
  };
  const Case kCases[] = {
      {"one down from one", {9, 10}, {8, 9}, CounterSpan{9, 7}},
      {"one up from one", {9, 10}, {10, 11}, CounterSpan{9, 11}},
      {"one far from one", {9, 10}, {12, 13}, std::nullopt},
      {"one after a downward run", {9, 7}, {7, 8}, CounterSpan{9, 6}},
      {"one after an upward run", {3, 5}, {5, 6}, CounterSpan{3, 6}},
      {"upward after upward", {3, 5}, {5, 8}, CounterSpan{3, 8}},
      {"downward after downward", {9, 7}, {7, 4}, CounterSpan{9, 4}},
      {"downward after upward", {3, 5}, {5, 3}, std::nullopt},
      {"upward run after one", {9, 10}, {10, 13}, CounterSpan{9, 13}},
      {"downward run after one", {9, 10}, {8, 5}, CounterSpan{9, 5}},
      {"upward run below one", {9, 10}, {8, 11}, std::nullopt},
      {"gap after a run", {3, 5}, {6, 7}, std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    IdToCursor index;
    index.insert(1, 0, Cursor::del(IdSpan{2, c.a}));
    index.insert(1, static_cast<Counter>(span_len(c.a)), Cursor::del(IdSpan{2, c.b}));
    const std::vector<Fragment>& list = *index.fragments(1);
    if (c.merged) {
      ASSERT_EQ(list.size(), 1u);
      EXPECT_EQ(std::get<IdSpan>(list[0].cursor.value), (IdSpan{2, *c.merged}));
    } else {
      EXPECT_EQ(list.size(), 2u);
    }
  }
  // Targets of another peer never merge, nor do moves.
  IdToCursor index;
  index.insert(1, 0, Cursor::del(IdSpan{2, {9, 10}}));
  index.insert(1, 1, Cursor::del(IdSpan{3, {10, 11}}));
  index.insert(1, 2, Cursor::move(ID{2, 4}, leaf(1)));
  index.insert(1, 3, Cursor::move(ID{2, 5}, leaf(1)));
  EXPECT_EQ(index.fragments(1)->size(), 4u);
}

TEST(IdToCursor, LooksUpNothingInGapsAndPastTheEnd) {
  IdToCursor index;
  index.insert(1, 0, Cursor::insert(leaf(1), 5));
  index.insert(1, 10, Cursor::insert(leaf(2), 5));
  index.insert(1, 15, Cursor::move(ID{4, 4}, leaf(3)));
  for (Counter c : {-1, 5, 9, 16, 1000}) {
    SCOPED_TRACE(c);
    EXPECT_EQ(index.get_insert(1, c), std::nullopt);
  }
  EXPECT_EQ(index.get_insert(1, 4), leaf(1));
  EXPECT_EQ(index.get_insert(1, 10), leaf(2));
  EXPECT_EQ(index.get_insert(1, 15), leaf(3));
  EXPECT_EQ(index.get_insert(2, 0), std::nullopt);
}

// A lookup starts from where the last one ended: lookups in every order (on, after, before, near
// and far from the last, in gaps and past the end) must find what a per-counter model holds.
TEST(IdToCursor, LookupsInAnyOrderMatchAPerCounterModel) {
  IdToCursor index;
  std::vector<std::optional<LeafHandle>> model(400);
  std::mt19937 rng(7);
  Counter at = 0;
  for (uint32_t run = 1; at < 380; ++run) {
    at += static_cast<Counter>(rng() % 3);  // a gap of 0 to 2 counters
    const uint32_t len = 1 + rng() % 6;
    index.insert(1, at, Cursor::insert(leaf(run), len));
    for (uint32_t u = 0; u < len && at + u < 400; ++u) model[at + u] = leaf(run);
    at += static_cast<Counter>(len);
  }
  std::vector<Counter> order;
  for (Counter c = 0; c < 400; ++c) order.push_back(c);   // forward, one by one
  for (Counter c = 399; c >= 0; --c) order.push_back(c);  // backward
  for (int i = 0; i < 2000; ++i) order.push_back(static_cast<Counter>(rng() % 420));  // jumps
  // Steps of up to 70 counters either way from the last: the search out from the last one ends
  // on, before and after each power-of-two distance.
  for (int i = 0, c = 200; i < 4000; ++i) {
    c = std::clamp(c + static_cast<int>(rng() % 141) - 70, 0, 419);
    order.push_back(static_cast<Counter>(c));
  }
  for (Counter c : order) {
    SCOPED_TRACE(c);
    EXPECT_EQ(index.get_insert(1, c), c < 400 ? model[c] : std::nullopt);
  }
}

TEST(IdToCursor, UpdateAfterASplitRepointsTheRightPart) {
  IdToCursor index;
  index.insert(1, 10, Cursor::insert(leaf(1), 10));
  index.update_insert(IdSpan{1, {14, 20}}, leaf(2));
  EXPECT_EQ(index.get_insert(1, 13), leaf(1));
  EXPECT_EQ(index.get_insert(1, 14), leaf(2));
  EXPECT_EQ(index.get_insert(1, 19), leaf(2));
  // Across fragments: the update is cut along them.
  index.insert(1, 20, Cursor::insert(leaf(3), 4));
  index.update_insert(IdSpan{1, {18, 22}}, leaf(4));
  EXPECT_EQ(index.get_insert(1, 17), leaf(2));
  for (Counter c : {18, 19, 20, 21}) EXPECT_EQ(index.get_insert(1, c), leaf(4));
  EXPECT_EQ(index.get_insert(1, 22), leaf(3));
}

TEST(IdToCursor, IterCutsEachKindAndIgnoresDirection) {
  IdToCursor index;
  index.insert(1, 0, Cursor::insert(leaf(1), 6));
  index.update_insert(IdSpan{1, {3, 6}}, leaf(2));
  index.insert(1, 6, Cursor::del(IdSpan{5, {30, 26}}));  // counters 6..10 deleted 30, 29, 28, 27
  index.insert(1, 10, Cursor::move(ID{5, 3}, leaf(9)));
  index.insert(1, 11, Cursor::del(IdSpan{5, {40, 43}}));

  const std::vector<LookupItem> want = {
      InsertPiece{IdSpan{1, {2, 3}}, leaf(1)}, InsertPiece{IdSpan{1, {3, 6}}, leaf(2)},
      DeletePiece{IdSpan{5, {30, 26}}},        MovePiece{ID{5, 3}, ID{1, 10}, leaf(9)},
      DeletePiece{IdSpan{5, {40, 41}}},
  };
  EXPECT_EQ(lookup(index, IdSpan{1, {2, 12}}), want);
  EXPECT_EQ(lookup(index, IdSpan{1, {11, 1}}), want);  // 11 down to 2
  EXPECT_THAT(lookup(index, IdSpan{1, {7, 9}}),
              testing::ElementsAre(LookupItem{DeletePiece{IdSpan{5, {29, 27}}}}));
  EXPECT_TRUE(lookup(index, IdSpan{1, {20, 30}}).empty());
  EXPECT_TRUE(lookup(index, IdSpan{2, {0, 3}}).empty());
}

// One insert set against a vector naming each unit's leaf, through many updates: it turns into
// the B-tree form and stays equal to the model.
TEST(InsertSet, RandomUpdatesMatchAPerUnitModel) {
  std::mt19937 rng(12);
  for (const uint32_t len : {5u, 64u, 255u, 0x3FFFFFFFu}) {
    SCOPED_TRACE(len);
    InsertSet set(Insert{leaf(0), len});
    // The model keeps runs (start, leaf) so that a huge set stays cheap to check.
    std::vector<std::pair<uint32_t, LeafHandle>> model = {{0, leaf(0)}};
    const auto model_leaf = [&](uint32_t at) {
      auto it = std::upper_bound(model.begin(), model.end(), at,
                                 [](uint32_t a, const auto& r) { return a < r.first; });
      return std::prev(it)->second;
    };
    bool went_large = false;
    for (uint32_t step = 1; step <= 300; ++step) {
      uint32_t from = rng() % len;
      uint32_t to = from + 1 + rng() % std::min<uint32_t>(len - from, 8);
      set.update(from, to, leaf(step));
      const LeafHandle after = to < len ? model_leaf(to) : LeafHandle{};
      std::vector<std::pair<uint32_t, LeafHandle>> next;
      for (auto& r : model) {
        if (r.first < from) next.push_back(r);
      }
      next.emplace_back(from, leaf(step));
      if (to < len) next.emplace_back(to, after);
      for (auto& r : model) {
        if (r.first > to) next.push_back(r);
      }
      model = std::move(next);
      went_large = went_large || set.is_large();

      ASSERT_EQ(set.len(), len);
      for (const auto& [start, l] : model) {
        ASSERT_EQ(set.get(start), l);
        if (start > 0) {
          ASSERT_EQ(set.get(start - 1), model_leaf(start - 1));
        }
      }
      uint32_t covered = 0;
      set.iter_range(1, 0, 0, static_cast<Counter>(std::min<uint32_t>(len, 1u << 30)),
                     [&](const InsertPiece& p) {
                       ASSERT_EQ(static_cast<uint32_t>(p.ids.counter.start), covered);
                       ASSERT_EQ(p.leaf, model_leaf(covered));
                       covered = static_cast<uint32_t>(p.ids.counter.end);
                     });
      ASSERT_EQ(covered, len);
    }
    if (len > 200) {
      EXPECT_TRUE(went_large);
    }
  }
}

// Updates to leaves the set already names: while small, the set's parts are exactly the maximal
// runs of units in one leaf, for updates at its ends, inside one part and across several.
TEST(InsertSet, SmallSetPartsAreTheRunsOfEachLeaf) {
  struct Case {
    uint32_t len;
    uint32_t leaves;  // updates pick among this many
    uint32_t max_width;
  };
  const Case kCases[] = {{1, 2, 1}, {3, 2, 3}, {12, 2, 4}, {40, 3, 9}, {90, 5, 30}};
  std::mt19937 rng(7);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.len);
    InsertSet set(Insert{leaf(0), c.len});
    std::vector<LeafHandle> model(c.len, leaf(0));
    for (uint32_t step = 0; step < 400 && !set.is_large(); ++step) {
      const uint32_t from = rng() % c.len;
      const uint32_t to = from + 1 + rng() % std::min(c.len - from, c.max_width);
      const LeafHandle l = leaf(rng() % c.leaves);
      set.update(from, to, l);
      std::fill(model.begin() + from, model.begin() + to, l);
      if (set.is_large()) break;
      std::vector<Insert> runs;
      for (const LeafHandle u : model) {
        if (!runs.empty() && runs.back().leaf == u) {
          ++runs.back().len;
        } else {
          runs.push_back({u, 1});
        }
      }
      const InsertSet::Small& small = *set.small();
      ASSERT_EQ(std::vector<Insert>(small.set.begin(), small.set.end()), runs)
          << "step " << step << ", update " << from << ".." << to;
      ASSERT_EQ(set.len(), c.len);
    }
  }
}

}  // namespace id_to_cursor_test_local
}  // namespace
}  // namespace quom::richtext
