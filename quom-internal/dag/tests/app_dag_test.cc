#include "quom-internal/dag/app_dag.h"

#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/dag/tests/dag_test_util.h"

namespace quom {
namespace {
namespace app_dag_test_local {

using ::quom::testing::change;
using ::quom::testing::EagerHistory;
using ::quom::testing::IsOkAndHolds;
using ::quom::testing::kA;
using ::quom::testing::kB;
using ::quom::testing::kC;
using ::quom::testing::NodeShape;
using ::quom::testing::shapes;

ID id(PeerID peer, Counter counter) {
  return {peer, counter};
}

TEST(AppDag, OpenTransactionNodeIsFoundUntilCommitMovesItIntoTheMap) {
  MemDagNodeStore store;
  AppDag dag(store.source());
  dag.update_version_on_new_local_op(Frontiers(), id(kA, 0), 0, 2);
  dag.update_version_on_new_local_op(Frontiers(id(kA, 1)), id(kA, 2), 2, 1);
  EXPECT_EQ(dag.vv(), (VersionVector{{kA, 3}}));
  EXPECT_EQ(dag.frontiers(), Frontiers(id(kA, 2)));

  auto pending = dag.try_get(id(kA, 2));
  ASSERT_TRUE(pending.ok() && pending.value());
  EXPECT_TRUE(pending.value()->ptr_eq(*dag.pending_txn_node()));
  EXPECT_EQ((*pending.value())->len, 3u);
  EXPECT_TRUE(dag.loaded_nodes().empty());

  dag.handle_new_change(change(kA, 0, 3, 0), /*from_txn=*/true);
  EXPECT_FALSE(dag.pending_txn_node().has_value());
  auto committed = dag.try_get(id(kA, 2));
  ASSERT_TRUE(committed.ok() && committed.value());
  EXPECT_EQ(dag.loaded_nodes().size(), 1u);
  EXPECT_TRUE(committed.value()->ptr_eq(dag.loaded_nodes()[0]));
  EXPECT_THAT(dag.try_get(id(kA, 3)), IsOkAndHolds(std::nullopt));
}

TEST(AppDag, ConsecutiveChangesShareANodeUnlessAnotherPeerDependsInBetween) {
  struct Case {
    const char* name;
    std::vector<DagChange> changes;
    std::vector<NodeShape> nodes;
  };
  const Case cases[] = {
      {"two commits in a row",
       {change(kA, 0, 3, 0), change(kA, 3, 2, 3, {id(kA, 2)})},
       {{id(kA, 0), 5, Frontiers(), false}}},
      {"another peer depends on the first commit's last op",
       {change(kA, 0, 3, 0), change(kB, 0, 1, 3, {id(kA, 2)}), change(kA, 3, 2, 3, {id(kA, 2)})},
       {{id(kA, 0), 3, Frontiers(), true},
        {id(kA, 3), 2, Frontiers(id(kA, 2)), false},
        {id(kB, 0), 1, Frontiers(id(kA, 2)), false}}},
      {"a remote change depends on the middle of a loaded node",
       {change(kA, 0, 10, 0), change(kB, 0, 1, 5, {id(kA, 4)})},
       {{id(kA, 0), 5, Frontiers(), true},
        {id(kA, 5), 5, Frontiers(id(kA, 4)), false},
        {id(kB, 0), 1, Frontiers(id(kA, 4)), false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EagerHistory h;
    for (const DagChange& ch : c.changes) h.add(ch);
    EXPECT_EQ(shapes(h.dag), c.nodes);
  }
}

// Local commits as a transaction makes them (its op recorded, then the change committed), between
// remote changes that cut or close the committing peer's nodes: each commit extends the peer's
// newest node, wherever that now is, and only while nothing depends on its end.
TEST(AppDag, LocalCommitsExtendThePeersNewestNodeAfterCutsAndDependents) {
  MemDagNodeStore store;
  AppDag dag(store.source());
  auto commit = [&](Counter counter, Counter len, Lamport lamport, std::vector<ID> deps) {
    const DagChange c = change(kA, counter, len, lamport, std::move(deps));
    dag.update_version_on_new_local_op(c.deps, c.id, lamport, static_cast<uint64_t>(len));
    dag.handle_new_change(c, /*from_txn=*/true);
    store.push_block({c});
  };
  auto receive = [&](const DagChange& c) {
    dag.handle_new_change(c, /*from_txn=*/false);
    store.push_block({c});
  };
  commit(0, 3, 0, {});
  commit(3, 1, 3, {id(kA, 2)});
  EXPECT_EQ(shapes(dag), (std::vector<NodeShape>{{id(kA, 0), 4, Frontiers(), false}}));

  receive(change(kB, 0, 1, 2, {id(kA, 1)}));  // cuts A's node after A1
  commit(4, 1, 4, {id(kA, 3)});
  EXPECT_EQ(shapes(dag), (std::vector<NodeShape>{{id(kA, 0), 2, Frontiers(), true},
                                                 {id(kA, 2), 3, Frontiers(id(kA, 1)), false},
                                                 {id(kB, 0), 1, Frontiers(id(kA, 1)), false}}));

  receive(change(kB, 1, 1, 5, {id(kB, 0), id(kA, 4)}));  // depends on A's newest op
  commit(5, 1, 5, {id(kA, 4)});
  commit(6, 2, 6, {id(kA, 5)});
  EXPECT_EQ(shapes(dag),
            (std::vector<NodeShape>{{id(kA, 0), 2, Frontiers(), true},
                                    {id(kA, 2), 3, Frontiers(id(kA, 1)), true},
                                    {id(kA, 5), 3, Frontiers(id(kA, 4)), false},
                                    {id(kB, 0), 1, Frontiers(id(kA, 1)), false},
                                    {id(kB, 1), 1, Frontiers({id(kB, 0), id(kA, 4)}), false}}));
  EXPECT_EQ(dag.vv(), (VersionVector{{kA, 8}, {kB, 2}}));
  EXPECT_THAT(dag.try_get_lamport(id(kA, 7)), IsOkAndHolds(std::optional<Lamport>(7)));
}

// A store of A0..9 (one change) and B0..1 depending on A4, opened as after a snapshot.
struct SnapshotFixture : ::testing::Test {
  MemDagNodeStore store;
  AppDag dag{store.source()};

  void SetUp() override {
    store.push_block({change(kA, 0, 10, 0)});
    store.push_block({change(kB, 0, 2, 5, {id(kA, 4)})});
    ASSERT_TRUE(dag.set_snapshot_version(VersionVector{{kA, 10}, {kB, 2}},
                                         Frontiers({id(kA, 9), id(kB, 1)}), std::nullopt)
                    .ok());
  }
};

TEST_F(SnapshotFixture, DependencyOnAnUnloadedNodeSplitsItWhenItsBlockLoads) {
  EXPECT_EQ(dag.unparsed_vv(), dag.vv());
  ASSERT_TRUE(dag.try_get(id(kB, 1)).ok());
  EXPECT_EQ(dag.unhandled_dep_points(), std::vector<ID>{id(kA, 4)});
  EXPECT_EQ(dag.unparsed_vv(), (VersionVector{{kA, 10}}));
  EXPECT_EQ(shapes(dag), (std::vector<NodeShape>{{id(kB, 0), 2, Frontiers(id(kA, 4)), false}}));

  auto a7 = dag.try_get(id(kA, 7));
  ASSERT_TRUE(a7.ok() && a7.value());
  EXPECT_EQ((*a7.value())->cnt, 5);
  EXPECT_TRUE(dag.unhandled_dep_points().empty());
  EXPECT_TRUE(dag.unparsed_vv().empty());
  EXPECT_EQ(shapes(dag), (std::vector<NodeShape>{{id(kA, 0), 5, Frontiers(), true},
                                                 {id(kA, 5), 5, Frontiers(id(kA, 4)), false},
                                                 {id(kB, 0), 2, Frontiers(id(kA, 4)), false}}));
  EXPECT_THAT(dag.try_frontiers_to_vv(dag.frontiers()),
              IsOkAndHolds(std::optional(VersionVector{{kA, 10}, {kB, 2}})));
}

TEST_F(SnapshotFixture, RollbackJournalRecordsReplacedEntriesAndDepPoints) {
  dag.begin_import_rollback(std::make_shared<const VersionVector>(dag.vv()));
  ASSERT_TRUE(dag.try_get(id(kB, 0)).ok());
  ASSERT_TRUE(dag.try_get(id(kA, 0)).ok());
  std::optional<AppDagRollback> record = dag.rollback_record();
  ASSERT_TRUE(record);
  using Log = UnhandledDepPointLog;
  EXPECT_EQ(record->dep_point_log,
            (std::vector<Log>{{Log::Added{id(kA, 4)}}, {Log::Removed{id(kA, 4)}}}));
  // Every key below the checkpoint version was absent before loading.
  std::vector<ID> keys;
  for (const auto& [key, old] : record->replaced_entries) {
    keys.push_back(key);
    EXPECT_FALSE(old.has_value());
  }
  EXPECT_EQ(keys, (std::vector<ID>{id(kA, 0), id(kA, 5), id(kB, 0)}));
  dag.commit_import_rollback();
  EXPECT_FALSE(dag.rollback_record());
}

TEST(AppDag, RollbackJournalKeepsTheFirstValueOfSplitNodes) {
  EagerHistory h;
  h.add(change(kA, 0, 10, 0));
  const AppDagNode before = h.dag.loaded_nodes()[0];
  h.dag.begin_import_rollback(std::make_shared<const VersionVector>(h.dag.vv()));
  h.add(change(kB, 0, 1, 5, {id(kA, 4)}));
  h.add(change(kB, 1, 1, 6, {id(kA, 4), id(kB, 0)}));
  h.add(change(kC, 0, 1, 3, {id(kA, 2)}));
  std::optional<AppDagRollback> record = h.dag.rollback_record();
  ASSERT_TRUE(record);
  ASSERT_EQ(record->replaced_entries.size(), 3u);
  EXPECT_TRUE(record->replaced_entries.at(id(kA, 0))->ptr_eq(before));
  EXPECT_EQ((*record->replaced_entries.at(id(kA, 0)))->len, 10u);
  EXPECT_FALSE(record->replaced_entries.at(id(kA, 5)).has_value());
  EXPECT_FALSE(record->replaced_entries.at(id(kA, 3)).has_value());
  // The handle taken before the split still sees the old record.
  EXPECT_EQ(before->len, 10u);
}

TEST(AppDag, EmptyVersionRecordsNothing) {
  EagerHistory h;
  h.dag.begin_import_rollback(std::make_shared<const VersionVector>());
  h.add(change(kA, 0, 10, 0));
  h.add(change(kB, 0, 1, 5, {id(kA, 4)}));
  ASSERT_TRUE(h.dag.rollback_record());
  EXPECT_TRUE(h.dag.rollback_record()->replaced_entries.empty());
}

TEST(AppDag, LoadingABlockThatCrossesThePeersBoundaryInsertsOnlyThePartBelow) {
  MemDagNodeStore store;
  store.push_block({change(kA, 0, 4, 0), change(kA, 4, 6, 4, {id(kA, 3)})});
  AppDag dag(store.source());
  ASSERT_TRUE(
      dag.set_snapshot_version(VersionVector{{kA, 6}}, Frontiers(id(kA, 5)), std::nullopt).ok());
  ASSERT_TRUE(dag.try_get(id(kA, 1)).ok());
  EXPECT_EQ(shapes(dag), (std::vector<NodeShape>{{id(kA, 0), 6, Frontiers(), true}}));
  EXPECT_THAT(dag.try_get(id(kA, 6)), IsOkAndHolds(std::nullopt));
}

TEST(AppDag, CorruptBlockErrorIsReturnedFromALookup) {
  MemDagNodeStore store;
  AppDag dag(store.source());
  ASSERT_TRUE(
      dag.set_snapshot_version(VersionVector{{kA, 3}}, Frontiers(id(kA, 2)), std::nullopt).ok());
  QuomError corrupt = QuomError::DecodeError{"cannot parse change block 0@1: bad"};
  store.set_corrupt_block_error(corrupt);
  EXPECT_THAT(dag.try_get(id(kA, 0)), ::quom::testing::IsErr(corrupt));
}

TEST(AppDag, Lamports) {
  EagerHistory h;
  h.add(change(kA, 0, 3, 0));
  h.add(change(kB, 0, 2, 3, {id(kA, 2)}));
  EXPECT_THAT(h.dag.try_get_lamport(id(kB, 1)), IsOkAndHolds(std::optional<Lamport>(4)));
  EXPECT_THAT(h.dag.try_get_lamport(id(kB, 2)), IsOkAndHolds(std::nullopt));
  EXPECT_THAT(h.dag.try_get_change_lamport_from_deps(Frontiers()),
              IsOkAndHolds(std::optional<Lamport>(0)));
  EXPECT_THAT(h.dag.try_get_change_lamport_from_deps(Frontiers({id(kA, 1), id(kB, 1)})),
              IsOkAndHolds(std::optional<Lamport>(5)));
  EXPECT_THAT(h.dag.try_get_change_lamport_from_deps(Frontiers({id(kA, 1), id(kB, 7)})),
              IsOkAndHolds(std::nullopt));

  DagChange c = change(kA, 3, 1, 0, {id(kA, 2), id(kB, 1)});
  EXPECT_TRUE(h.dag.calc_unknown_lamport_change(c));
  EXPECT_EQ(c.lamport, 5u);
  DagChange missing = change(kA, 3, 1, 0, {id(kB, 9)});
  EXPECT_FALSE(h.dag.calc_unknown_lamport_change(missing));
}

TEST(AppDag, VersionVectorsOfNodesAndIds) {
  EagerHistory h;
  h.add(change(kA, 0, 3, 0));
  h.add(change(kB, 0, 2, 3, {id(kA, 2)}));
  h.add(change(kA, 3, 1, 5, {id(kA, 2), id(kB, 1)}));
  EXPECT_EQ(h.dag.get_vv(id(kB, 0))->to_vv(), (VersionVector{{kA, 3}, {kB, 1}}));
  EXPECT_EQ(h.dag.get_vv(id(kA, 3))->to_vv(), (VersionVector{{kA, 4}, {kB, 2}}));
  EXPECT_FALSE(h.dag.get_vv(id(kB, 2)).has_value());
  EXPECT_THAT(h.dag.try_frontiers_to_vv(Frontiers({id(kA, 1), id(kB, 0)})),
              IsOkAndHolds(std::optional(VersionVector{{kA, 3}, {kB, 1}})));
  EXPECT_THAT(h.dag.try_frontiers_to_vv(Frontiers(id(kB, 5))), IsOkAndHolds(std::nullopt));
  EXPECT_THAT(h.dag.try_vv_to_frontiers(VersionVector()), IsOkAndHolds(Frontiers()));
  EXPECT_THAT(h.dag.try_vv_to_frontiers(VersionVector{{kA, 3}, {kB, 1}}),
              IsOkAndHolds(Frontiers(id(kB, 0))));
  EXPECT_THAT(h.dag.try_vv_to_frontiers(VersionVector{{kA, 2}}),
              IsOkAndHolds(Frontiers(id(kA, 1))));
}

// A shallow history: A0..4 trimmed, the store keeps A5..9 (depending on A4) and B0 on A7.
struct ShallowFixture : ::testing::Test {
  MemDagNodeStore store;
  AppDag dag{store.source()};

  void SetUp() override {
    store.push_block({change(kA, 5, 5, 5, {id(kA, 4)})});
    store.push_block({change(kB, 0, 1, 8, {id(kA, 7)})});
    ASSERT_TRUE(dag.set_snapshot_version(VersionVector{{kA, 10}, {kB, 1}},
                                         Frontiers({id(kA, 9), id(kB, 0)}),
                                         ShallowRoot{VersionVector{{kA, 5}}, Frontiers(id(kA, 5))})
                    .ok());
  }
};

TEST_F(ShallowFixture, TrimmedIdsAreNeverReadFromTheStore) {
  EXPECT_EQ(dag.shallow_root_deps(), Frontiers(id(kA, 4)));
  const size_t reads = store.reads();
  EXPECT_THAT(dag.try_get(id(kA, 2)), IsOkAndHolds(std::nullopt));
  EXPECT_THAT(dag.try_frontiers_to_vv(Frontiers(id(kA, 4))),
              IsOkAndHolds(std::optional(VersionVector{{kA, 5}})));
  EXPECT_EQ(store.reads(), reads);
}

TEST_F(ShallowFixture, VersionsAroundTheShallowRoot) {
  EXPECT_THAT(dag.try_vv_to_frontiers(VersionVector{{kA, 3}}), IsOkAndHolds(Frontiers(id(kA, 5))));
  EXPECT_THAT(dag.try_vv_to_frontiers(dag.vv()), IsOkAndHolds(Frontiers({id(kA, 9), id(kB, 0)})));
  EXPECT_THAT(dag.try_frontiers_to_vv(Frontiers(id(kB, 0))),
              IsOkAndHolds(std::optional(VersionVector{{kA, 8}, {kB, 1}})));

  struct Case {
    const char* name;
    Frontiers f;
    bool before;
  };
  const Case cases[] = {{"the shallow root", Frontiers(id(kA, 5)), false},
                        {"empty", Frontiers(), true},
                        {"trimmed id", Frontiers(id(kA, 4)), true},
                        {"after the root", Frontiers(id(kB, 0)), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dag.is_before_shallow_root(c.f), c.before);
  }

  struct ImportCase {
    const char* name;
    Frontiers deps;
    bool before;
  };
  const ImportCase imports[] = {{"root deps", Frontiers(id(kA, 4)), true},
                                {"empty deps", Frontiers(), true},
                                {"trimmed dep", Frontiers(id(kA, 1)), true},
                                {"kept dep", Frontiers(id(kA, 7)), false},
                                {"unknown dep", Frontiers(id(kB, 5)), false}};
  for (const ImportCase& c : imports) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(dag.try_import_deps_before_shallow_root(c.deps), IsOkAndHolds(c.before));
  }
}

TEST(AppDag, CompleteHistoryIsNeverBeforeTheShallowRoot) {
  EagerHistory h;
  h.add(change(kA, 0, 3, 0));
  EXPECT_FALSE(h.dag.is_before_shallow_root(Frontiers()));
  EXPECT_FALSE(h.dag.is_before_shallow_root(Frontiers(id(kA, 0))));
  EXPECT_THAT(h.dag.try_import_deps_before_shallow_root(Frontiers()), IsOkAndHolds(false));
}

TEST(AppDag, ShallowRootThatStartsNoStoredNodeIsADecodeError) {
  MemDagNodeStore store;
  store.push_block({change(kA, 0, 10, 0)});
  AppDag dag(store.source());
  auto r = dag.set_snapshot_version(VersionVector{{kA, 10}}, Frontiers(id(kA, 9)),
                                    ShallowRoot{VersionVector{{kA, 5}}, Frontiers(id(kA, 5))});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().get_if<QuomError::DecodeError>() != nullptr);
}

}  // namespace app_dag_test_local
}  // namespace
}  // namespace quom
