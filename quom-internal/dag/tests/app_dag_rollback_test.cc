#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quom-internal/dag/app_dag.h"
#include "quom-internal/dag/tests/dag_test_util.h"

namespace quom {
namespace {
namespace app_dag_rollback_test_local {

using ::quom::testing::change;
using ::quom::testing::EagerHistory;
using ::quom::testing::kA;
using ::quom::testing::kB;
using ::quom::testing::kC;
using ::quom::testing::NodeShape;
using ::quom::testing::shapes;

constexpr PeerID kD = 4;

ID id(PeerID peer, Counter counter) {
  return {peer, counter};
}

// Everything the rollback restores, read through the graph's accessors.
struct GraphState {
  std::vector<NodeShape> nodes;
  VersionVector vv;
  Frontiers frontiers;
  VersionVector unparsed_vv;
  std::vector<ID> dep_points;
  std::optional<NodeShape> pending_txn;
  Frontiers shallow_root_frontiers;
  Frontiers shallow_root_deps;
  VersionVector shallow_root_vv;
};

GraphState state_of(const AppDag& dag) {
  GraphState s{shapes(dag),
               dag.vv(),
               dag.frontiers(),
               dag.unparsed_vv(),
               dag.unhandled_dep_points(),
               std::nullopt,
               dag.shallow_root_frontiers(),
               dag.shallow_root_deps(),
               VersionVector::from_im_vv(dag.shallow_root_vv())};
  if (const auto& p = dag.pending_txn_node()) {
    s.pending_txn = NodeShape{(*p)->id_start(), (*p)->len, (*p)->deps, (*p)->has_succ};
  }
  return s;
}

void expect_state(const AppDag& dag, const GraphState& want) {
  GraphState got = state_of(dag);
  EXPECT_EQ(got.nodes, want.nodes);
  EXPECT_EQ(got.vv, want.vv);
  EXPECT_EQ(got.frontiers, want.frontiers);
  EXPECT_EQ(got.unparsed_vv, want.unparsed_vv);
  EXPECT_EQ(got.dep_points, want.dep_points);
  EXPECT_EQ(got.pending_txn, want.pending_txn);
  EXPECT_EQ(got.shallow_root_frontiers, want.shallow_root_frontiers);
  EXPECT_EQ(got.shallow_root_deps, want.shallow_root_deps);
  EXPECT_EQ(got.shallow_root_vv, want.shallow_root_vv);
  EXPECT_FALSE(dag.rollback_record().has_value());
}

void begin(AppDag& dag) {
  dag.begin_import_rollback(std::make_shared<const VersionVector>(dag.vv()));
}

TEST(AppDagRollback, FailedImportIntoAnEmptyGraphLeavesItEmpty) {
  EagerHistory h;
  const GraphState empty = state_of(h.dag);
  begin(h.dag);
  h.dag.handle_new_change(change(kA, 0, 5, 0), false);
  h.dag.handle_new_change(change(kB, 0, 2, 3, {id(kA, 2)}), false);  // splits A's node
  h.dag.handle_new_change(change(kA, 5, 1, 5, {id(kA, 4)}), false);  // extends it
  h.dag.handle_new_change(change(kC, 0, 1, 0, {id(kD, 3)}), false);  // a dep point
  ASSERT_EQ(h.dag.unhandled_dep_points(), std::vector<ID>{id(kD, 3)});

  std::optional<AppDagRollback> record = h.dag.rollback_record();
  ASSERT_TRUE(record.has_value());
  EXPECT_TRUE(record->replaced_entries.empty());
  EXPECT_TRUE(record->dep_point_log.empty());

  h.dag.rollback_import();
  expect_state(h.dag, empty);
  EXPECT_TRUE(h.dag.loaded_nodes().empty());
}

TEST(AppDagRollback, FailedImportOnExistingHistoryIsUndone) {
  struct Case {
    std::string name;
    std::vector<DagChange> import;
  };
  // The history before the import: A0..4 and B0..2, B depending on A1, and a dep point on D3.
  const std::vector<DagChange> base = {change(kA, 0, 5, 0), change(kB, 0, 3, 2, {id(kA, 1)}),
                                       change(kC, 0, 1, 0, {id(kD, 3)})};
  const std::vector<Case> cases = {
      {"extends a node", {change(kA, 5, 3, 5, {id(kA, 4)})}},
      {"splits a node", {change(kC, 1, 1, 4, {id(kA, 3), id(kC, 0)})}},
      {"depends on a node's last op", {change(kD, 0, 2, 5, {id(kA, 4)})}},
      {"a new dep point and a new peer",
       {change(kC, 1, 1, 9, {id(kD, 5), id(kC, 0)}), change(kD, 0, 8, 0)}},
      {"several peers",
       {change(kA, 5, 2, 5, {id(kA, 4)}), change(kB, 3, 2, 7, {id(kA, 6), id(kB, 2)}),
        change(kC, 1, 3, 9, {id(kB, 3), id(kC, 0)})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EagerHistory h;
    for (const DagChange& ch : base) h.add(ch);
    const AppDagNode a_before = *h.dag.try_get(id(kA, 4)).value();  // A2..4
    const GraphState before = state_of(h.dag);

    begin(h.dag);
    // The import's changes reach only the graph: every node is loaded, the store is not read.
    for (const DagChange& ch : c.import) h.dag.handle_new_change(ch, false);
    // Lookups in the scope leave the graph pointing at the import's nodes, which then go.
    for (const DagChange& ch : c.import) {
      auto got = h.dag.try_get(ch.id);
      ASSERT_TRUE(got.ok() && got.value());
    }
    h.dag.rollback_import();
    expect_state(h.dag, before);
    EagerHistory untouched;
    for (const DagChange& ch : base) untouched.add(ch);
    for (const DagChange& ch : c.import) {
      for (const ID& probe : {ch.id, ID{ch.id.peer, ch.id.counter - 1}}) {
        auto got = h.dag.try_get(probe);
        auto want = untouched.dag.try_get(probe);
        ASSERT_TRUE(got.ok() && want.ok());
        EXPECT_EQ(got.value(), want.value()) << probe;
      }
    }
    // A handle given out before the import never saw its changes.
    EXPECT_EQ(a_before->len, 3u);
    EXPECT_FALSE(a_before->has_succ);

    h.dag.rollback_import();
    expect_state(h.dag, before);

    // The restored graph takes the same import again as if the failed one never happened.
    EagerHistory direct;
    for (const DagChange& ch : base) direct.add(ch);
    for (const DagChange& ch : c.import) {
      direct.dag.handle_new_change(ch, false);
      h.dag.handle_new_change(ch, false);
    }
    expect_state(h.dag, state_of(direct.dag));
  }
}

TEST(AppDagRollback, NodesLoadedDuringTheScopeAreUnloadedAgain) {
  MemDagNodeStore store;
  store.push_block({change(kA, 0, 10, 0)});
  store.push_block({change(kB, 0, 2, 5, {id(kA, 4)})});
  AppDag dag(store.source());
  ASSERT_TRUE(dag.set_snapshot_version(VersionVector{{kA, 10}, {kB, 2}},
                                       Frontiers({id(kA, 9), id(kB, 1)}), std::nullopt)
                  .ok());
  ASSERT_TRUE(dag.try_get(id(kB, 1)).ok());
  ASSERT_EQ(dag.unhandled_dep_points(), std::vector<ID>{id(kA, 4)});
  const GraphState before = state_of(dag);

  begin(dag);
  // Loading A's block splits it at the dep point and removes the point.
  ASSERT_TRUE(dag.try_get(id(kA, 7)).ok());
  dag.handle_new_change(change(kC, 0, 1, 7, {id(kB, 1)}), false);
  std::optional<AppDagRollback> record = dag.rollback_record();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->dep_point_log,
            (std::vector<UnhandledDepPointLog>{{UnhandledDepPointLog::Removed{id(kA, 4)}}}));
  EXPECT_TRUE(record->replaced_entries.contains(id(kA, 0)));
  EXPECT_TRUE(record->replaced_entries.contains(id(kA, 5)));

  dag.rollback_import();
  expect_state(dag, before);
  // Loading works again from the restored boundary.
  auto a7 = dag.try_get(id(kA, 7));
  ASSERT_TRUE(a7.ok() && a7.value());
  EXPECT_EQ((*a7.value())->cnt, 5);
  EXPECT_TRUE(dag.unhandled_dep_points().empty());
}

TEST(AppDagRollback, LocalTransactionsInTheScopeAreUndone) {
  EagerHistory h;
  h.add(change(kA, 0, 3, 0));
  h.dag.update_version_on_new_local_op(Frontiers(id(kA, 2)), id(kA, 3), 3, 2);
  const AppDagNode pending = *h.dag.pending_txn_node();
  GraphState before = state_of(h.dag);

  // A transaction open at the checkpoint gets more ops: its node comes back as it was.
  begin(h.dag);
  h.dag.update_version_on_new_local_op(Frontiers(id(kA, 4)), id(kA, 5), 5, 1);
  h.dag.rollback_import();
  expect_state(h.dag, before);
  EXPECT_TRUE(h.dag.pending_txn_node()->ptr_eq(pending));
  EXPECT_EQ(pending->len, 2u);

  // A transaction committed in the scope, and another one opened after it.
  h.dag.handle_new_change(change(kA, 3, 2, 3, {id(kA, 2)}), true);
  before = state_of(h.dag);
  begin(h.dag);
  h.dag.update_version_on_new_local_op(Frontiers(id(kA, 4)), id(kA, 5), 5, 1);
  h.dag.handle_new_change(change(kA, 5, 1, 5, {id(kA, 4)}), true);
  h.dag.update_version_on_new_local_op(Frontiers(id(kA, 5)), id(kA, 6), 6, 1);
  h.dag.rollback_import();
  expect_state(h.dag, before);
}

TEST(AppDagRollback, ShallowFieldsSetInTheScopeAreCleared) {
  MemDagNodeStore store;
  store.push_block({change(kA, 5, 5, 5, {id(kA, 4)})});
  AppDag dag(store.source());
  const GraphState empty = state_of(dag);
  begin(dag);
  ASSERT_TRUE(dag.set_snapshot_version(VersionVector{{kA, 10}}, Frontiers(id(kA, 9)),
                                       ShallowRoot{VersionVector{{kA, 5}}, Frontiers(id(kA, 5))})
                  .ok());
  ASSERT_TRUE(dag.is_shallow());
  dag.rollback_import();
  expect_state(dag, empty);
}

TEST(AppDagRollback, CommitKeepsTheImportAndLeavesNothingToRollBack) {
  EagerHistory h;
  h.add(change(kA, 0, 3, 0));
  begin(h.dag);
  h.dag.handle_new_change(change(kA, 3, 2, 3, {id(kA, 2)}), false);
  h.dag.commit_import_rollback();
  const GraphState committed = state_of(h.dag);
  EXPECT_EQ(committed.vv, (VersionVector{{kA, 5}}));
  h.dag.rollback_import();
  expect_state(h.dag, committed);
}

}  // namespace app_dag_rollback_test_local
}  // namespace
}  // namespace quom
