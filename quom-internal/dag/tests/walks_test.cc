#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/dag/causal_iter.h"
#include "quom-internal/dag/critical_version.h"
#include "quom-internal/dag/ord_id_span.h"
#include "quom-internal/dag/shrink_frontiers.h"
#include "quom-internal/dag/tests/dag_test_util.h"

namespace quom {
namespace {
namespace walks_test_local {

using ::quom::testing::change;
using ::quom::testing::EagerHistory;
using ::quom::testing::IsErr;
using ::quom::testing::IsOkAndHolds;
using ::quom::testing::kA;
using ::quom::testing::kB;
using ::quom::testing::kC;

ID id(PeerID peer, Counter counter) {
  return {peer, counter};
}

TEST(OrdIdSpan, OrdersByLastLamportThenPeerThenShorterFirst) {
  auto span = [](PeerID peer, uint64_t len, Lamport lamport) {
    return OrdIdSpan{Frontiers(), id(peer, 0), len, lamport};
  };
  EXPECT_LT(span(kB, 1, 3), span(kA, 1, 4));  // last lamport 3 < 4
  EXPECT_LT(span(kA, 2, 3), span(kB, 1, 4));  // equal last lamport 4: peer
  EXPECT_LT(span(kA, 3, 2), span(kA, 2, 3));  // equal last lamport and peer: shorter is greater
  EXPECT_EQ(span(kA, 2, 3), (OrdIdSpan{Frontiers(id(kC, 1)), id(kA, 9), 2, 3}));
  // The last lamport wraps as an unsigned 32-bit value.
  EXPECT_LT(span(kA, 2, 0xFFFFFFFF), span(kA, 1, 1));
}

// A0..9; B0..4 on A4; C0..1 on A9 and B4; D (peer 4) an unrelated root of its own.
struct WalkFixture : ::testing::Test {
  EagerHistory h;
  void SetUp() override {
    h.add(change(kA, 0, 10, 0));
    h.add(change(kB, 0, 5, 5, {id(kA, 4)}));
    h.add(change(kC, 0, 2, 10, {id(kA, 9), id(kB, 4)}));
    h.add(change(4, 0, 3, 0));
  }
};

TEST_F(WalkFixture, LatestSingleHeadCriticalVersion) {
  struct Case {
    const char* name;
    Frontiers a, b;
    std::optional<Frontiers> want;
  };
  const Case cases[] = {
      {"one id twice", Frontiers(id(kA, 7)), Frontiers(id(kA, 7)), Frontiers(id(kA, 7))},
      {"two ids on one line", Frontiers(id(kA, 8)), Frontiers(id(kA, 2)), Frontiers(id(kA, 2))},
      {"one line across peers", Frontiers(id(kB, 3)), Frontiers(id(kA, 1)), Frontiers(id(kA, 1))},
      {"two empty versions", Frontiers(), Frontiers(), std::nullopt},
      {"concurrent lines meet at the fork", Frontiers(id(kA, 9)), Frontiers(id(kB, 4)),
       Frontiers(id(kA, 4))},
      {"a merge is its own critical version", Frontiers(id(kC, 1)), Frontiers(id(kC, 0)),
       Frontiers(id(kC, 0))},
      {"different roots", Frontiers(id(kA, 3)), Frontiers(id(4, 2)), std::nullopt},
      {"a missing id", Frontiers(id(kA, 3)), Frontiers(id(kB, 9)), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(dag::latest_single_head_critical_version(c.a, c.b, h.dag), IsOkAndHolds(c.want));
  }
}

TEST_F(WalkFixture, ShrinkFrontiers) {
  struct Case {
    const char* name;
    Frontiers in, want;
  };
  const Case cases[] = {
      {"y of another peer depends on x", Frontiers({id(kA, 3), id(kB, 2)}), Frontiers(id(kB, 2))},
      {"a merge covers both lines", Frontiers({id(kA, 9), id(kB, 4), id(kC, 0)}),
       Frontiers(id(kC, 0))},
      {"concurrent ids stay", Frontiers({id(kA, 9), id(kB, 4), id(4, 1)}),
       Frontiers({id(kA, 9), id(kB, 4), id(4, 1)})},
      {"a single id is returned unchanged, even one the graph lacks", Frontiers(id(kB, 99)),
       Frontiers(id(kB, 99))},
      {"empty", Frontiers(), Frontiers()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(version::try_shrink_frontiers(c.in, h.dag), IsOkAndHolds(c.want));
  }
}

TEST_F(WalkFixture, ShrinkFrontiersWithAnIdTheGraphLacksFails) {
  auto r = version::try_shrink_frontiers(Frontiers({id(kA, 3), id(kB, 9)}), h.dag);
  EXPECT_THAT(r, IsErr(QuomError(QuomError::FrontiersNotFound{id(kB, 9)})));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(to_string(r.error()), "The given ID (9@2) is not contained by the doc");
}

struct Yielded {
  ID start;
  uint32_t from, to;
  friend bool operator==(const Yielded&, const Yielded&) = default;
};
std::ostream& operator<<(std::ostream& os, const Yielded& y) {
  return os << y.start << "[" << y.from << "," << y.to << ")";
}

std::vector<Yielded> drain(DagCausalIter& it) {
  std::vector<Yielded> out;
  while (std::optional<CausalSlice> s = it.next()) {
    out.push_back({s->node->id_start(), s->start, s->end});
    EXPECT_EQ(it.frontier(), Frontiers(ID{s->node->peer, s->node->cnt + Counter(s->end) - 1}));
  }
  return out;
}

TEST(DagCausalIter, ContinuesOnTheSamePeerFirstThenTakesTheSmallestPeer) {
  EagerHistory h;
  h.add(change(kA, 0, 2, 0));
  h.add(change(kC, 0, 1, 2, {id(kA, 1)}));
  h.add(change(kB, 0, 1, 2, {id(kA, 1)}));
  h.add(change(kA, 2, 1, 2, {id(kA, 1)}));
  h.add(change(kB, 1, 1, 3, {id(kB, 0), id(kC, 0)}));
  auto it = DagCausalIter::try_new(h.dag, Frontiers(), VersionVector().diff(h.dag.vv()).right);
  ASSERT_TRUE(it.ok());
  EXPECT_EQ(drain(it.value()), (std::vector<Yielded>{{id(kA, 0), 0, 2},
                                                     {id(kA, 2), 0, 1},
                                                     {id(kB, 0), 0, 1},
                                                     {id(kC, 0), 0, 1},
                                                     {id(kB, 1), 0, 1}}));
}

TEST(DagCausalIter, SlicesInsideTheLastVersionWaitWhileOthersAreReady) {
  // A 0..2 and C 0..1 from the root; B 0..1 on A; A 2..3 on A 0..2.
  EagerHistory h;
  h.add(change(kA, 0, 2, 0));
  h.add(change(kC, 0, 1, 0));
  h.add(change(kB, 0, 1, 2, {id(kA, 1)}));
  h.add(change(kA, 2, 1, 2, {id(kA, 1)}));
  struct Case {
    std::string_view name;
    VersionVector last;
    std::vector<Yielded> order;
  };
  const Case kCases[] = {
      {"no last version",
       VersionVector(),
       {{id(kA, 0), 0, 2}, {id(kA, 2), 0, 1}, {id(kB, 0), 0, 1}, {id(kC, 0), 0, 1}}},
      {"A's first change last where it can be: it goes before B, which needs it",
       VersionVector{{kA, 2}},
       {{id(kC, 0), 0, 1}, {id(kA, 0), 0, 2}, {id(kA, 2), 0, 1}, {id(kB, 0), 0, 1}}},
      {"A's and B's changes after C's",
       VersionVector{{kA, 3}, {kB, 1}},
       {{id(kC, 0), 0, 1}, {id(kA, 0), 0, 2}, {id(kA, 2), 0, 1}, {id(kB, 0), 0, 1}}},
      {"C's change last, A's second before B's",
       VersionVector{{kC, 1}, {kB, 1}},
       {{id(kA, 0), 0, 2}, {id(kA, 2), 0, 1}, {id(kB, 0), 0, 1}, {id(kC, 0), 0, 1}}},
      {"B's change after A's second",
       VersionVector{{kB, 1}},
       {{id(kA, 0), 0, 2}, {id(kA, 2), 0, 1}, {id(kC, 0), 0, 1}, {id(kB, 0), 0, 1}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto it =
        DagCausalIter::try_new(h.dag, Frontiers(), VersionVector().diff(h.dag.vv()).right, &c.last);
    ASSERT_TRUE(it.ok());
    EXPECT_EQ(drain(it.value()), c.order);
  }
}

TEST(DagCausalIter, TargetStartingInsideANodeYieldsOnlyTheRest) {
  EagerHistory h;
  h.add(change(kA, 0, 10, 0));
  h.add(change(kB, 0, 2, 10, {id(kA, 9)}));
  DagCausalIter::Target target{{kA, CounterSpan{3, 10}}, {kB, CounterSpan{0, 1}}};
  auto it = DagCausalIter::try_new(h.dag, Frontiers(id(kA, 2)), target);
  ASSERT_TRUE(it.ok());
  EXPECT_EQ(drain(it.value()), (std::vector<Yielded>{{id(kA, 0), 3, 10}, {id(kB, 0), 0, 1}}));
}

TEST(DagCausalIter, TargetIdTheGraphLacksFails) {
  EagerHistory h;
  h.add(change(kA, 0, 2, 0));
  DagCausalIter::Target target{{kB, CounterSpan{0, 2}}};
  auto r = DagCausalIter::try_new(h.dag, Frontiers(), target);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), QuomError(QuomError::FrontiersNotFound{id(kB, 0)}));
}

}  // namespace walks_test_local
}  // namespace
}  // namespace quom
