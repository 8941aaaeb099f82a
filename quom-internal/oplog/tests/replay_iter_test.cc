#include "quom-internal/oplog/replay_iter.h"

#include <algorithm>
#include <iterator>
#include <ostream>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/oplog/tests/replay_test_util.h"

namespace quom {
namespace {
namespace replay_iter_test_local {

using ::quom::testing::container;
using ::quom::testing::IsErr;
using ::quom::testing::make_change;
using ::quom::testing::ReplayHistory;

constexpr PeerID kA = 1, kB = 2, kC = 3, kX = 4;
const ContainerIdx kCx = container(0), kCy = container(1), kCz = container(2);

ID id(PeerID peer, Counter counter) {
  return {peer, counter};
}

Frontiers f(std::vector<ID> ids) {
  return Frontiers(std::move(ids));
}

// One yielded item, its vector copied.
struct Got {
  ID change;
  Counter start = 0;
  Counter end = 0;
  VersionVector vv;
  friend bool operator==(const Got&, const Got&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Got& g) {
    return os << "{" << g.change.counter << "@" << g.change.peer << " [" << g.start << ", " << g.end
              << ") " << g.vv << "}";
  }
};

Result<ReplayFromBase, QuomError> replay(const ReplayHistory& h, const Frontiers& from,
                                         const Frontiers& to) {
  return oplog::try_iter_from_replay_base_causally(h.dag, h.changes.lookup(), h.vv(from), from,
                                                   h.vv(to), to);
}

std::vector<Got> drain(ChangeReplayIter& it) {
  std::vector<Got> out;
  while (auto item = it.next()) {
    if (!item->ok()) {
      ADD_FAILURE() << "step failed: " << item->error();
      break;
    }
    const ChangeReplayItem& x = item->value();
    out.push_back(Got{x.change->id, x.start, x.end, *x.vv.borrow()});
  }
  return out;
}

// A0..2 a root; A3..4 and B0..1 on A2; B2 on B1; C0 on A4 and B1; A5 on A4 and C0.
TEST(ReplayIter, FromEmptyEveryChangeAfterItsDependencies) {
  ReplayHistory h;
  const std::vector<Change> changes = {
      make_change(id(kA, 0), 0, {}, {{kCx, 3}}),
      make_change(id(kA, 3), 3, {id(kA, 2)}, {{kCx, 1}, {kCy, 1}}),
      make_change(id(kB, 0), 3, {id(kA, 2)}, {{kCy, 2}}),
      make_change(id(kB, 2), 5, {id(kB, 1)}, {{kCy}}),
      make_change(id(kC, 0), 5, {id(kA, 4), id(kB, 1)}, {{kCz}}),
      make_change(id(kA, 5), 6, {id(kA, 4), id(kC, 0)}, {{kCx}}),
  };
  for (const Change& c : changes) h.add(c);

  auto r = replay(h, Frontiers(), h.dag.frontiers());
  ASSERT_TRUE(r.ok()) << r.error();
  ReplayFromBase& got = r.value();
  EXPECT_EQ(got.replay_base_vv, VersionVector());
  EXPECT_TRUE(got.replay_base_is_critical);
  EXPECT_EQ(got.containers, std::nullopt);

  VersionVector applied;
  std::vector<ID> seen;
  std::optional<SharedVersionVector> cell;
  while (auto item = got.iter.next()) {
    ASSERT_TRUE(item->ok()) << item->error();
    const ChangeReplayItem& x = item->value();
    const Change& c = *x.change;
    SCOPED_TRACE(::testing::Message() << c.id.counter << "@" << c.id.peer);
    // One cell serves the whole iteration.
    if (cell) {
      EXPECT_TRUE(cell->ptr_eq(x.vv));
    }
    cell = x.vv;

    VersionVector before = h.vv(c.deps);
    if (c.id.counter >= 1 && before.get(c.id.peer) < c.id.counter) {
      before.set(c.id.peer, c.id.counter);
    }
    EXPECT_EQ(*x.vv.borrow(), before);
    EXPECT_EQ(x.start, c.id.counter);
    // B0..1 shares a graph node with B2: the end is the node's, not the change's.
    EXPECT_GE(x.end, c.ctr_end());
    // Everything before the change, its peer's earlier changes included, came first.
    EXPECT_TRUE(before <= applied) << "applied " << applied;
    applied.set(c.id.peer, static_cast<Counter>(c.ctr_end()));
    seen.push_back(c.id);
  }
  EXPECT_EQ(applied, h.dag.vv());
  EXPECT_EQ(seen.size(), changes.size());
}

TEST(ReplayIter, EqualVersionsYieldNothing) {
  ReplayHistory h;
  h.add(make_change(id(kA, 0), 0, {}, {{kCx, 5}}));
  h.add(make_change(id(kB, 0), 5, {id(kA, 4)}, {{kCy, 2}}));
  h.add(make_change(id(kA, 5), 5, {id(kA, 4)}, {{kCx, 2}}));
  const Frontiers versions[] = {f({id(kA, 3)}), f({id(kA, 6), id(kB, 1)})};
  for (const Frontiers& v : versions) {
    SCOPED_TRACE(v.debug_string());
    auto r = replay(h, v, v);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value().replay_base_vv, h.vv(v));
    EXPECT_EQ(drain(r.value().iter), std::vector<Got>{});
  }
}

TEST(ReplayIter, ItemsStartAtTheBaseAndStopAtTheMergedVector) {
  ReplayHistory h;
  // Three chained changes of A in one graph node, 0..2, 3..5 and 6..9.
  h.add(make_change(id(kA, 0), 0, {}, {{kCx, 3}}));
  h.add(make_change(id(kA, 3), 3, {id(kA, 2)}, {{kCx, 3}}));
  h.add(make_change(id(kA, 6), 6, {id(kA, 5)}, {{kCx, 2}, {kCy, 2}}));
  struct Case {
    const char* name;
    Frontiers from, to;
    DiffMode mode;
    VersionVector base;
    std::vector<Got> want;
  };
  const Case cases[] = {
      {"a base inside a change",
       f({id(kA, 4)}),
       f({id(kA, 9)}),
       DiffMode::kLinear,
       {{kA, 5}},
       {{id(kA, 3), 5, 10, {{kA, 3}}}, {id(kA, 6), 6, 10, {{kA, 6}}}}},
      {"a node that ends beyond the merged vector",
       Frontiers(),
       f({id(kA, 4)}),
       DiffMode::kLinear,
       {},
       {{id(kA, 0), 0, 5, {}}, {id(kA, 3), 3, 5, {{kA, 3}}}}},
      {"both at once",
       f({id(kA, 1)}),
       f({id(kA, 7)}),
       DiffMode::kLinear,
       {{kA, 2}},
       {{id(kA, 0), 2, 8, {}}, {id(kA, 3), 3, 8, {{kA, 3}}}, {id(kA, 6), 6, 8, {{kA, 6}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = replay(h, c.from, c.to);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value().mode, c.mode);
    EXPECT_EQ(r.value().replay_base_vv, c.base);
    EXPECT_EQ(drain(r.value().iter), c.want);
  }
}

// A0..4 trimmed; kept: A5..9 on A4 and B0 on A7.
TEST(ReplayIter, NeverReplaysFromBelowTheShallowRoot) {
  ReplayHistory h;
  h.store_only(make_change(id(kA, 5), 5, {id(kA, 4)}, {{kCx, 5}}));
  h.store_only(make_change(id(kB, 0), 8, {id(kA, 7)}, {{kCy}}));
  ASSERT_TRUE(h.dag
                  .set_snapshot_version(VersionVector{{kA, 10}, {kB, 1}}, f({id(kA, 9), id(kB, 0)}),
                                        ShallowRoot{VersionVector{{kA, 5}}, f({id(kA, 5)})})
                  .ok());
  auto r = replay(h, Frontiers(), f({id(kB, 0)}));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().replay_base_vv, (VersionVector{{kA, 6}}));
  EXPECT_FALSE(r.value().replay_base_is_critical);
  EXPECT_EQ(drain(r.value().iter),
            (std::vector<Got>{{id(kA, 5), 6, 8, {{kA, 5}}}, {id(kB, 0), 0, 1, {{kA, 8}}}}));
}

// a = A1 and b = B0 on A0; x = X0 on b alone; c = C0 on a and x; x and a share a container.
struct ReplayWithoutMeet : ::testing::Test {
  ReplayHistory h;
  const Frontiers from = f({id(kA, 1), id(kB, 0)});
  const Frontiers to = f({id(kC, 0)});
  void SetUp() override {
    h.add(make_change(id(kA, 0), 0, {}, {{kCx}}));
    h.add(make_change(id(kA, 1), 1, {id(kA, 0)}, {{kCx}}));
    h.add(make_change(id(kB, 0), 1, {id(kA, 0)}, {{kCy}}));
    h.add(make_change(id(kX, 0), 2, {id(kB, 0)}, {{kCx}}));
    h.add(make_change(id(kC, 0), 3, {id(kA, 1), id(kX, 0)}, {{kCz}}));
  }
};

TEST_F(ReplayWithoutMeet, NoMeetLowersTheIntersectionToAFixpoint) {
  auto r = replay(h, from, to);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().mode, DiffMode::kImport);
  // {A:2, B:1} is lowered below x's entry at b, then below a's entry at A0.
  EXPECT_EQ(r.value().replay_base_vv, (VersionVector{{kA, 1}}));
  EXPECT_TRUE(r.value().replay_base_is_critical);
  std::vector<Got> items = drain(r.value().iter);
  std::vector<ID> order;
  for (const Got& g : items) order.push_back(g.change);
  EXPECT_EQ(order, (std::vector<ID>{id(kA, 1), id(kB, 0), id(kX, 0), id(kC, 0)}));
}

TEST_F(ReplayWithoutMeet, ADependencyTheGraphLacksFallsBackToTheCriticalVersion) {
  // The store's copy of x names a dependency the graph does not hold.
  h.changes.insert(make_change(id(kX, 0), 2, {id(9, 3)}, {{kCx}}));
  auto r = replay(h, from, to);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().replay_base_vv, (VersionVector{{kA, 1}}));
  EXPECT_FALSE(r.value().replay_base_is_critical);
}

TEST(ReplayIter, UnrelatedRootsReplayFromEmpty) {
  ReplayHistory h;
  h.add(make_change(id(kA, 0), 0, {}, {{kCx, 3}}));
  h.add(make_change(id(kB, 0), 0, {}, {{kCx, 2}}));
  auto r = replay(h, f({id(kA, 2)}), f({id(kB, 1)}));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value().mode, DiffMode::kImport);
  EXPECT_EQ(r.value().replay_base_vv, VersionVector());
  EXPECT_TRUE(r.value().replay_base_is_critical);
  // B's change, outside `from`, first: the replay ends on `from`, where the diff starts.
  EXPECT_EQ(drain(r.value().iter),
            (std::vector<Got>{{id(kB, 0), 0, 2, {}}, {id(kA, 0), 0, 3, {}}}));
}

TEST(ReplayIter, TargetTheGraphLacksIsFrontiersNotFound) {
  ReplayHistory h;
  h.add(make_change(id(kA, 0), 0, {}, {{kCx, 10}}));
  const Frontiers v = f({id(kA, 9)});
  auto r = oplog::try_iter_from_replay_base_causally(h.dag, h.changes.lookup(), h.vv(v), v,
                                                     VersionVector{{kA, 20}}, v);
  EXPECT_THAT(r, IsErr(QuomError(QuomError::FrontiersNotFound{id(kA, 10)})));
}

struct ReplayOverCorruptStore : ::testing::Test {
  ReplayHistory h;
  void SetUp() override {
    h.add(make_change(id(kA, 0), 0, {}, {{kCx, 3}}));
    h.add(make_change(id(kA, 3), 3, {id(kA, 2)}, {{kCx, 3}}));
    h.changes.erase(id(kA, 3));
  }
};

TEST_F(ReplayOverCorruptStore, ACorruptBlockEndsTheIterationWithItsError) {
  const QuomError corrupt = QuomError::DecodeError{"cannot parse change block 3@1: bad header"};
  h.changes.set_corrupt_block_error(corrupt);
  auto r = replay(h, Frontiers(), f({id(kA, 5)}));
  ASSERT_TRUE(r.ok()) << r.error();
  ChangeReplayIter& it = r.value().iter;
  auto first = it.next();
  ASSERT_TRUE(first && first->ok());
  EXPECT_EQ(first->value().change->id, id(kA, 0));
  auto second = it.next();
  ASSERT_TRUE(second.has_value());
  EXPECT_THAT(*second, IsErr(corrupt));
  EXPECT_FALSE(it.next().has_value());
}

// Damaged received history can name a change the store lacks: the iteration ends with an error.
TEST_F(ReplayOverCorruptStore, AMissingChangeWithoutACorruptBlockEndsTheIterationAsCorruption) {
  auto r = replay(h, Frontiers(), f({id(kA, 5)}));
  ASSERT_TRUE(r.ok()) << r.error();
  ChangeReplayIter& it = r.value().iter;
  ASSERT_TRUE(it.next().has_value());
  auto second = it.next();
  ASSERT_TRUE(second.has_value());
  EXPECT_THAT(*second, IsErr(QuomError(QuomError::DecodeDataCorruptionError{})));
  EXPECT_FALSE(it.next().has_value());
}

TEST(ReplayIter, ABorrowHeldAcrossAStepStopsTheProcess) {
  ReplayHistory h;
  h.add(make_change(id(kA, 0), 0, {}, {{kCx}}));
  h.add(make_change(id(kB, 0), 1, {id(kA, 0)}, {{kCx}}));
  auto r = replay(h, Frontiers(), f({id(kB, 0)}));
  ASSERT_TRUE(r.ok()) << r.error();
  ChangeReplayIter& it = r.value().iter;
  auto first = it.next();
  ASSERT_TRUE(first && first->ok());
  SharedVersionVector::Ref held = first->value().vv.borrow();
  EXPECT_DEATH(it.next(), "still borrowed");
}

// What a replay decides and yields, for comparing two paths.
struct ReplayOutcome {
  ReplayMode mode;
  std::optional<ContainerIdxSet> containers;
  VersionVector base;
  DiffMode diff_mode = DiffMode::kCheckout;
  bool critical = false;
  std::vector<Got> items;
  friend bool operator==(const ReplayOutcome&, const ReplayOutcome&) = default;
  friend std::ostream& operator<<(std::ostream& os, const ReplayOutcome& o) {
    os << o.mode << " base " << o.base << " " << o.diff_mode << (o.critical ? " critical" : "");
    for (const Got& g : o.items) os << " " << g;
    return os;
  }
};

// The replay from `from` to `to`, with or without the shortcuts.
ReplayOutcome replay_outcome(const ReplayHistory& h, const Frontiers& from, const Frontiers& to,
                             bool shortcuts) {
  oplog::set_replay_shortcuts_for_test(shortcuts);
  ReplayOutcome out;
  const VersionVector from_vv = h.vv(from);
  const VersionVector to_vv = h.vv(to);
  auto mode = oplog::decide_replay_mode(h.dag, h.changes.lookup(), from_vv, from, to_vv, to);
  auto r = oplog::try_iter_from_replay_base_causally(h.dag, h.changes.lookup(), from_vv, from,
                                                     to_vv, to);
  oplog::set_replay_shortcuts_for_test(true);
  if (!mode.ok() || !r.ok()) {
    ADD_FAILURE() << "the replay failed";
    return out;
  }
  out.mode = std::move(mode).value();
  out.containers = r.value().containers;
  out.base = r.value().replay_base_vv;
  out.diff_mode = r.value().mode;
  out.critical = r.value().replay_base_is_critical;
  out.items = drain(r.value().iter);
  return out;
}

// Three peers edit two containers, each merging another's version now and then, as live editors
// exchanging edits do. Between every peer's version before and after each step, and between
// random pairs of versions, the replay with its shortcuts must match the general path exactly:
// mode, containers, base and every yielded item.
TEST(ReplayIter, ShortcutsMatchTheGeneralPathOnRandomHistories) {
  constexpr PeerID kPeers[] = {kA, kB, kC};
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    const auto pick = [&rng](size_t n) {
      return std::uniform_int_distribution<size_t>(0, n - 1)(rng);
    };
    ReplayHistory h;
    std::vector<Frontiers> heads(std::size(kPeers));  // each peer's version
    std::vector<Counter> next(std::size(kPeers), 0);
    std::vector<std::pair<Frontiers, Frontiers>> pairs;  // a peer's version before and after
    std::vector<Frontiers> versions;
    for (int step = 0; step < 60; ++step) {
      const size_t p = pick(std::size(kPeers));
      const Frontiers before = heads[p];
      if (pick(4) == 0) {
        // Takes in another peer's version.
        VersionVector merged = h.vv(heads[p]);
        merged.extend_to_include_vv(h.vv(heads[pick(std::size(kPeers))]));
        auto merged_heads = h.dag.try_vv_to_frontiers(merged);
        ASSERT_TRUE(merged_heads.ok());
        heads[p] = std::move(merged_heads).value();
      } else {
        Lamport lamport = 0;
        for (const ID& d : heads[p]) {
          auto l = h.dag.try_get_lamport(d);
          ASSERT_TRUE(l.ok() && l.value());
          lamport = std::max(lamport, *l.value() + 1);
        }
        std::vector<testing::OpSpec> ops;
        for (size_t k = 0, n = 1 + pick(2); k < n; ++k) {
          ops.push_back({pick(3) == 0 ? kCy : kCx, 1 + pick(3)});
        }
        const Change c = make_change(id(kPeers[p], next[p]), lamport,
                                     std::vector<ID>(heads[p].begin(), heads[p].end()), ops);
        next[p] += static_cast<Counter>(c.atom_len());
        h.add(c);
        heads[p] = Frontiers(id(kPeers[p], next[p] - 1));
      }
      if (before != heads[p]) pairs.emplace_back(before, heads[p]);
      versions.push_back(heads[p]);
    }
    for (size_t k = 0; k < 60; ++k) {
      pairs.emplace_back(versions[pick(versions.size())], versions[pick(versions.size())]);
    }
    for (const auto& [from, to] : pairs) {
      if (h.vv(from) == h.vv(to)) continue;
      SCOPED_TRACE(::testing::Message() << "from " << from << " to " << to);
      EXPECT_EQ(replay_outcome(h, from, to, true), replay_outcome(h, from, to, false));
    }
  }
}

}  // namespace replay_iter_test_local
}  // namespace
}  // namespace quom
