#include "quom-internal/dag/find_common_ancestor.h"

#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/dag/tests/dag_test_util.h"

namespace quom {
namespace {
namespace find_common_ancestor_test_local {

using ::quom::testing::change;
using ::quom::testing::EagerHistory;
using ::quom::testing::IsOkAndHolds;
using ::quom::testing::kA;
using ::quom::testing::kB;
using ::quom::testing::kC;

constexpr PeerID kD = 4;

ID id(PeerID peer, Counter counter) {
  return {peer, counter};
}

Frontiers f(std::vector<ID> ids) {
  return Frontiers(std::move(ids));
}

// The ids of the runs' last operations, in order.
std::vector<ID> lasts(const std::vector<OrdIdSpan>& runs) {
  std::vector<ID> out;
  for (const OrdIdSpan& r : runs) out.push_back(r.id_last());
  return out;
}

// A0..9; B0..4 on A4; C0..1 on A9 and B4; D0..2 an unrelated root; A is split at A4.
struct AncestorFixture : ::testing::Test {
  EagerHistory h;
  void SetUp() override {
    h.add(change(kA, 0, 10, 0));
    h.add(change(kB, 0, 5, 5, {id(kA, 4)}));
    h.add(change(kC, 0, 2, 10, {id(kA, 9), id(kB, 4)}));
    h.add(change(kD, 0, 3, 0));
  }

  OrdIdSpan run(const ID& x) {
    auto node = h.dag.try_get(x);
    EXPECT_TRUE(node.ok() && node.value());
    return dag::run_up_to(*node.value(), x);
  }
};

TEST_F(AncestorFixture, DependencyRunsAddThePeersPreviousOperationOnce) {
  // D5 depends on A2 only; D0..4 comes before it all the same.
  h.add(change(kD, 3, 3, 3, {id(kD, 2)}));
  h.add(change(kD, 6, 1, 6, {id(kA, 2)}));
  struct Case {
    const char* name;
    OrdIdSpan span;
    std::optional<std::vector<ID>> want;
  };
  const Case cases[] = {
      {"a root", run(id(kA, 1)), std::vector<ID>{}},
      {"a cross-peer dependency", run(id(kB, 2)), std::vector<ID>{id(kA, 4)}},
      {"the previous operation is the dependency", run(id(kA, 7)), std::vector<ID>{id(kA, 4)}},
      {"a merge", run(id(kC, 1)), std::vector<ID>{id(kA, 9), id(kB, 4)}},
      {"the previous operation is added", run(id(kD, 6)), std::vector<ID>{id(kA, 2), id(kD, 5)}},
      {"a dependency the graph lacks",
       OrdIdSpan{.deps = f({id(kB, 9)}), .id = id(kC, 0), .len = 1, .lamport = 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = dag::deps_to_ord_id_spans(c.span, h.dag);
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(got.value().has_value(), c.want.has_value());
    if (c.want) {
      EXPECT_EQ(lasts(*got.value()), *c.want);
    }
  }
}

TEST_F(AncestorFixture, TipsCoveredByAncestors) {
  struct Case {
    const char* name;
    Frontiers start;
    std::set<ID> tips;
    bool want;
  };
  const Case cases[] = {
      {"no tips", Frontiers(), {}, true},
      {"a tip that is a head", f({id(kA, 9)}), {id(kA, 9)}, true},
      {"a tip inside a head's node", f({id(kA, 9)}), {id(kA, 6)}, true},
      {"tips reached across a merge", f({id(kC, 1)}), {id(kA, 2), id(kB, 3)}, true},
      {"a concurrent tip", f({id(kA, 9)}), {id(kB, 0)}, false},
      {"one of two tips concurrent", f({id(kB, 4)}), {id(kA, 3), id(kA, 6)}, false},
      {"a tip the graph lacks", f({id(kC, 1)}), {id(kA, 20)}, false},
      {"a start id the graph lacks is skipped", f({id(kB, 30), id(kA, 9)}), {id(kA, 1)}, true},
      {"an unrelated root", f({id(kC, 1)}), {id(kD, 0)}, false},
      {"empty start", Frontiers(), {id(kA, 0)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(dag::all_tips_covered_by_ancestors(h.dag, c.start, c.tips), IsOkAndHolds(c.want));
  }
}

TEST_F(AncestorFixture, NewRegionAfterAllLeftHeads) {
  h.add(change(kD, 3, 1, 10, {id(kB, 4), id(kD, 2)}));  // D3 sees B4 but not A9
  struct Case {
    const char* name;
    Frontiers left, right;
    bool want;
  };
  const Case cases[] = {
      {"a merge of both heads", f({id(kA, 9), id(kB, 4)}), f({id(kC, 1)}), true},
      {"right inside left", f({id(kA, 9), id(kB, 4)}), f({id(kA, 5)}), true},
      {"right equal to left", f({id(kA, 9), id(kB, 4)}), f({id(kA, 9), id(kB, 4)}), true},
      {"entering at one head only", f({id(kA, 9), id(kB, 4)}), f({id(kD, 3)}), false},
      {"one head, a later node", f({id(kA, 4)}), f({id(kB, 4)}), true},
      {"a region from another root", f({id(kA, 4)}), f({id(kD, 2)}), false},
      {"a right id the graph lacks", f({id(kA, 4)}), f({id(kB, 40)}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(dag::new_region_after_all_left_heads(h.dag, c.left, c.right), IsOkAndHolds(c.want));
  }
}

TEST_F(AncestorFixture, MeetAndMode) {
  struct Case {
    const char* name;
    Frontiers from, to;
    MeetAndMode want;
  };
  const Case cases[] = {
      {"to empty", f({id(kA, 3)}), Frontiers(), {Frontiers(), DiffMode::kCheckout}},
      {"both empty", Frontiers(), Frontiers(), {Frontiers(), DiffMode::kCheckout}},
      {"from empty, one chain to a root",
       Frontiers(),
       f({id(kA, 9)}),
       {Frontiers(), DiffMode::kLinear}},
      {"from empty, a chain across peers",
       Frontiers(),
       f({id(kB, 4)}),
       {Frontiers(), DiffMode::kLinear}},
      {"from empty, a merge in the chain",
       Frontiers(),
       f({id(kC, 1)}),
       {Frontiers(), DiffMode::kImportGreaterUpdates}},
      {"from empty, two heads",
       Frontiers(),
       f({id(kA, 9), id(kD, 2)}),
       {Frontiers(), DiffMode::kImportGreaterUpdates}},
      {"from equal to to", f({id(kA, 7)}), f({id(kA, 7)}), {f({id(kA, 7)}), DiffMode::kCheckout}},
      {"one node, from behind",
       f({id(kA, 6)}),
       f({id(kA, 8)}),
       {f({id(kA, 6)}), DiffMode::kLinear}},
      {"one node, from ahead",
       f({id(kA, 8)}),
       f({id(kA, 6)}),
       {f({id(kA, 6)}), DiffMode::kCheckout}},
      {"from's node follows to's",
       f({id(kA, 7)}),
       f({id(kA, 3)}),
       {f({id(kA, 3)}), DiffMode::kCheckout}},
      {"to's node follows from's",
       f({id(kA, 3)}),
       f({id(kA, 7)}),
       {f({id(kA, 3)}), DiffMode::kLinear}},
      {"both heads merged by to",
       f({id(kA, 9), id(kB, 4)}),
       f({id(kC, 1)}),
       {f({id(kA, 9), id(kB, 4)}), DiffMode::kImportGreaterUpdates}},
      {"to after from across peers",
       f({id(kA, 2)}),
       f({id(kB, 3)}),
       {f({id(kA, 2)}), DiffMode::kImportGreaterUpdates}},
      {"concurrent single heads",
       f({id(kA, 9)}),
       f({id(kB, 4)}),
       {f({id(kA, 4)}), DiffMode::kCheckout}},
      // A9's line is the last run taken: a reached root the meet B2 does not cover.
      {"to behind from on one of two lines",
       f({id(kC, 1)}),
       f({id(kB, 2)}),
       {std::nullopt, DiffMode::kCheckout}},
      {"unrelated roots", f({id(kA, 9)}), f({id(kD, 2)}), {std::nullopt, DiffMode::kCheckout}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(dag::try_find_meet_and_mode(h.dag, c.from, c.to), IsOkAndHolds(c.want));
  }
}

// a = A1 and b = B0, both on A0; x = D0 on b; c = C0 on a and x, or on a alone (C1 on A1).
TEST(MeetSearch, NewChangesMustFollowEveryLeftHead) {
  EagerHistory h;
  h.add(change(kA, 0, 2, 0));
  h.add(change(kB, 0, 1, 1, {id(kA, 0)}));
  h.add(change(kD, 0, 1, 2, {id(kB, 0)}));
  h.add(change(kC, 0, 1, 3, {id(kA, 1), id(kD, 0)}));
  h.add(change(5, 0, 1, 2, {id(kA, 1)}));
  h.add(change(6, 0, 1, 2, {id(kA, 1), id(kB, 0)}));
  const Frontiers from = f({id(kA, 1), id(kB, 0)});
  struct Case {
    const char* name;
    Frontiers to;
    MeetAndMode want;
  };
  const Case cases[] = {
      {"c on both heads", f({id(6, 0)}), {from, DiffMode::kImportGreaterUpdates}},
      {"c on a alone", f({id(5, 0)}), {std::nullopt, DiffMode::kCheckout}},
      {"x enters at b only", f({id(kC, 0)}), {std::nullopt, DiffMode::kCheckout}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(dag::try_find_meet_and_mode(h.dag, from, c.to), IsOkAndHolds(c.want));
  }
}

// Both sides reach C0 = 0@3 on a line of their own, and A0 = 0@1 (its ancestor) on another.
TEST(MeetSearch, AnAncestorCandidateLeavesTheMeet) {
  EagerHistory h;
  h.add(change(1, 0, 1, 0));
  h.add(change(2, 0, 1, 1, {id(1, 0)}));
  h.add(change(3, 0, 1, 2, {id(2, 0)}));
  h.add(change(5, 0, 1, 1, {id(1, 0)}));
  h.add(change(7, 0, 1, 1, {id(1, 0)}));
  h.add(change(4, 0, 1, 3, {id(3, 0), id(5, 0)}));
  h.add(change(6, 0, 1, 3, {id(3, 0), id(7, 0)}));
  EXPECT_THAT(dag::try_find_meet_and_mode(h.dag, f({id(4, 0)}), f({id(6, 0)})),
              IsOkAndHolds(MeetAndMode{f({id(3, 0)}), DiffMode::kCheckout}));
}

// A long line of single-change blocks, loaded lazily: the walk from two recent heads reads only
// the blocks between them and their meet, never the whole history.
TEST(MeetSearch, ReadsOnlyTheHistoryAboveTheMeet) {
  MemDagNodeStore store;
  AppDag dag{store.source()};
  constexpr Counter kLen = 1000;
  store.push_block({change(kA, 0, 1, 0)});
  for (Counter c = 1; c < kLen; ++c) store.push_block({change(kA, c, 1, c, {id(kA, c - 1)})});
  store.push_block({change(kB, 0, 1, kLen - 9, {id(kA, kLen - 10)})});
  ASSERT_TRUE(dag.set_snapshot_version(VersionVector{{kA, kLen}, {kB, 1}},
                                       f({id(kA, kLen - 1), id(kB, 0)}), std::nullopt)
                  .ok());
  EXPECT_THAT(dag::try_find_meet_and_mode(dag, f({id(kA, kLen - 1)}), f({id(kB, 0)})),
              IsOkAndHolds(MeetAndMode{f({id(kA, kLen - 10)}), DiffMode::kCheckout}));
  EXPECT_LT(store.reads(), 40u);
}

// A0..4 trimmed; kept: A5..9 on A4, B0 and C0 on A7, D0 a root of its own.
struct ShallowAncestorFixture : ::testing::Test {
  MemDagNodeStore store;
  AppDag dag{store.source()};
  void SetUp() override {
    store.push_block({change(kA, 5, 5, 5, {id(kA, 4)})});
    store.push_block({change(kB, 0, 1, 8, {id(kA, 7)})});
    store.push_block({change(kC, 0, 1, 8, {id(kA, 7)})});
    store.push_block({change(kD, 0, 1, 0)});
    ASSERT_TRUE(dag.set_snapshot_version(VersionVector{{kA, 10}, {kB, 1}, {kC, 1}, {kD, 1}},
                                         f({id(kA, 9), id(kB, 0), id(kC, 0), id(kD, 0)}),
                                         ShallowRoot{VersionVector{{kA, 5}}, f({id(kA, 5)})})
                    .ok());
  }
};

TEST_F(ShallowAncestorFixture, TrimmedHistoryDeps) {
  struct Case {
    const char* name;
    Frontiers f;
    bool want;
  };
  const Case cases[] = {
      {"empty", Frontiers(), false},
      {"the root's node", f({id(kA, 6)}), true},
      {"a trimmed id", f({id(kA, 2)}), true},
      {"a change after the root", f({id(kB, 0)}), false},
      {"one of two", f({id(kB, 0), id(kA, 6)}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(dag::has_trimmed_history_deps(c.f, dag), IsOkAndHolds(c.want));
  }
}

TEST_F(ShallowAncestorFixture, MeetAtTheEdgeOfHistory) {
  struct Case {
    const char* name;
    Frontiers from, to;
    MeetAndMode want;
  };
  const Case cases[] = {
      {"from empty, a chain into trimmed history",
       Frontiers(),
       f({id(kA, 9)}),
       {Frontiers(), DiffMode::kImportGreaterUpdates}},
      {"the walk runs into trimmed history",
       f({id(kB, 0)}),
       f({id(kD, 0)}),
       {std::nullopt, DiffMode::kCheckout}},
      {"a meet on the trimmed edge, a root left uncovered",
       f({id(kB, 0)}),
       f({id(kC, 0), id(kD, 0)}),
       {f({id(kA, 7)}), DiffMode::kCheckout}},
      {"a meet after the root",
       f({id(kB, 0)}),
       f({id(kC, 0)}),
       {f({id(kA, 7)}), DiffMode::kCheckout}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(dag::try_find_meet_and_mode(dag, c.from, c.to), IsOkAndHolds(c.want));
  }
}

}  // namespace find_common_ancestor_test_local
}  // namespace
}  // namespace quom
