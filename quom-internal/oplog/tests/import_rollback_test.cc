#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/testing/result_matchers.h"
#include "quom-internal/dag/tests/dag_test_util.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/oplog/tests/oplog_test_util.h"
#include "quom-internal/state/doc_state.h"

namespace quom {
namespace {
namespace import_rollback_test_local {

using ::quom::testing::IsOk;
using ::quom::testing::IsOkAndHolds;
using ::quom::testing::kA;
using ::quom::testing::kB;
using ::quom::testing::kC;
using ::quom::testing::NodeShape;
using ::quom::testing::shapes;

using oplog_test::list_change;  // by default into the list registered first
using oplog_test::list_container;

struct ChangeShape {
  IdSpan span;
  Lamport lamport;
  Frontiers deps;
  friend bool operator==(const ChangeShape&, const ChangeShape&) = default;
};

std::ostream& operator<<(std::ostream& os, const ChangeShape& c) {
  return os << debug_string(c.span) << " L" << c.lamport << " deps " << c.deps;
}

// What a rollback puts back, read through the op log's accessors.
struct LogState {
  std::vector<ChangeShape> changes;
  std::vector<NodeShape> nodes;
  VersionVector vv;
  Frontiers frontiers;
  VersionVector unparsed_vv;
  std::vector<ID> dep_points;
  int64_t visible_ops = 0;
  std::map<ID, size_t> parked;  // slot -> number of changes
};

LogState state_of(OpLog& oplog) {
  LogState s;
  oplog.change_store().visit_all_changes([&](const Change& c) {
    s.changes.push_back({c.id_span(), c.lamport, c.deps});
  });
  s.nodes = shapes(oplog.dag());
  s.vv = oplog.dag().vv();
  s.frontiers = oplog.dag().frontiers();
  s.unparsed_vv = oplog.dag().unparsed_vv();
  s.dep_points = oplog.dag().unhandled_dep_points();
  s.visible_ops = oplog.visible_op_count()->load();
  for (const auto& [peer, slots] : oplog.pending_changes().changes) {
    for (const auto& [counter, slot] : slots) s.parked[ID{peer, counter}] = slot.size();
  }
  return s;
}

void expect_state(OpLog& oplog, const LogState& want) {
  LogState got = state_of(oplog);
  EXPECT_EQ(got.changes, want.changes);
  EXPECT_EQ(got.nodes, want.nodes);
  EXPECT_EQ(got.vv, want.vv);
  EXPECT_EQ(got.frontiers, want.frontiers);
  EXPECT_EQ(got.unparsed_vv, want.unparsed_vv);
  EXPECT_EQ(got.dep_points, want.dep_points);
  EXPECT_EQ(got.visible_ops, want.visible_ops);
  EXPECT_EQ(got.parked, want.parked);
}

void expect_closed(const OpLog& oplog) {
  EXPECT_FALSE(oplog.import_rollback().has_value());
  EXPECT_FALSE(oplog.dag().rollback_record().has_value());
}

// The string tables at the checkpoint's lengths; registered containers keep their indexes.
void expect_strings_at(const SharedArena& arena, const ArenaCheckpoint& checkpoint) {
  ArenaCheckpoint now = arena.checkpoint_for_rollback();
  now.containers = checkpoint.containers;
  EXPECT_EQ(now, checkpoint);
}

struct ImportRollbackTest : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(arena.register_container(ContainerID::new_root("l", ContainerType::List)),
              list_container());
  }
  void import(Change c) { oplog.insert_new_change(std::move(c), false); }
  void import_all(const std::vector<Change>& changes) {
    for (const Change& c : changes) import(c);
  }
  void fill_deleted_caches() {
    state.dead_cache.dead_under_map_or_list.insert(list_container());
    state.dead_cache.dead_under_tree_or_movable_list.insert(list_container());
  }
  void expect_deleted_caches_empty() const {
    EXPECT_TRUE(state.dead_cache.dead_under_map_or_list.empty());
    EXPECT_TRUE(state.dead_cache.dead_under_tree_or_movable_list.empty());
  }

  SharedArena arena;
  Configure config;
  OpLog oplog{arena, config};
  DocState state{arena, config, std::make_shared<std::atomic<PeerID>>(0), {}};
};

TEST_F(ImportRollbackTest, FailedImportIntoAnEmptyDocumentLeavesItEmpty) {
  const LogState empty = state_of(oplog);
  const ArenaCheckpoint checkpoint = arena.checkpoint_for_rollback();
  oplog.begin_import_rollback_with_arena(checkpoint);

  // What decoding the blob registers, then the changes.
  const ContainerIdx map = arena.register_container(ContainerID::new_root("m", ContainerType::Map));
  const ContainerID child = ContainerID::new_normal({kA, 0}, ContainerType::Text);
  (void)arena.alloc_str_with_slice("imported text");
  Change with_child;
  with_child.id = {kA, 0};
  with_child.ops.push(Op{0, map, MapSet{InternalString("k"), QuomValue(child)}});
  const std::vector<Change> changes = {with_child, list_change({kB, 0}, 1, {{kA, 0}}, 4),
                                       list_change({kA, 1}, 5, {{kB, 1}}, 2)};
  import_all(changes);
  {
    auto cache = oplog.history_cache().lock();
    ASSERT_TRUE(cache->ensure_checkout());
    cache->init_cache_by_visit_all_change_slow(true, false);
  }
  fill_deleted_caches();
  std::optional<AppDagRollback> record = oplog.dag().rollback_record();
  ASSERT_TRUE(record.has_value());
  EXPECT_TRUE(record->replaced_entries.empty());
  EXPECT_TRUE(record->dep_point_log.empty());

  oplog.rollback_import(state);
  expect_state(oplog, empty);
  expect_closed(oplog);
  expect_deleted_caches_empty();
  EXPECT_FALSE(oplog.change_store().get_change({kB, 2}).has_value());
  EXPECT_EQ(oplog.history_cache().lock()->checkout(), nullptr);
  expect_strings_at(arena, checkpoint);
  std::optional<ContainerIdx> child_idx = arena.id_to_idx(child);
  ASSERT_TRUE(child_idx.has_value());
  EXPECT_EQ(arena.get_registered_parent(*child_idx), std::nullopt);

  // The emptied op log takes the same changes again.
  import_all(changes);
  EXPECT_EQ(oplog.dag().vv(), (VersionVector{{kA, 3}, {kB, 4}}));
  EXPECT_EQ(state_of(oplog).changes.size(), 3u);
}

TEST_F(ImportRollbackTest, FailedImportOnExistingHistoryIsUndone) {
  struct Case {
    std::string name;
    std::vector<Change> changes;
  };
  // A0..3 and B0..1 after A1: A's nodes are A0..1 and A2..3.
  const std::vector<Change> base = {list_change({kA, 0}, 0, {}, 4),
                                    list_change({kB, 0}, 2, {{kA, 1}}, 2)};
  const std::vector<Case> cases = {
      {"extends A's node", {list_change({kA, 4}, 4, {{kA, 3}}, 3)}},
      {"splits A's node", {list_change({kC, 0}, 3, {{kA, 2}}, 1)}},
      {"a new peer", {list_change({kC, 0}, 0, {}, 5)}},
      {"several peers",
       {list_change({kA, 4}, 4, {{kA, 3}, {kB, 1}}, 2), list_change({kB, 2}, 4, {{kB, 1}}, 1),
        list_change({kC, 0}, 6, {{kA, 5}, {kB, 2}}, 3)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SharedArena log_arena;
    log_arena.register_container(ContainerID::new_root("l", ContainerType::List));
    OpLog log(log_arena, Configure{});
    for (const Change& ch : base) log.insert_new_change(ch, false);
    const LogState before = state_of(log);

    log.begin_import_rollback_with_arena(log_arena.checkpoint_for_rollback());
    for (const Change& ch : c.changes) log.insert_new_change(ch, false);
    ASSERT_NE(state_of(log).changes, before.changes);
    log.rollback_import(state);
    expect_state(log, before);
    expect_closed(log);
    for (const Change& ch : c.changes) {
      EXPECT_FALSE(log.change_store().get_change(ch.id_last()).has_value());
    }

    log.rollback_import(state);
    expect_state(log, before);

    // The same import applied again ends where a direct one does.
    OpLog direct(log_arena, Configure{});
    for (const Change& ch : base) direct.insert_new_change(ch, false);
    for (const Change& ch : c.changes) {
      direct.insert_new_change(ch, false);
      log.insert_new_change(ch, false);
    }
    expect_state(log, state_of(direct));
  }
}

TEST_F(ImportRollbackTest, OpeningSharesTheVersionAndABeginReplacesAnOpenCheckpoint) {
  import(list_change({kA, 0}, 0, {}, 2));
  auto version = std::make_shared<const VersionVector>(oplog.dag().vv());
  oplog.begin_import_rollback_with_version(ArenaCheckpoint{}, version);
  ASSERT_TRUE(oplog.import_rollback().has_value());
  EXPECT_EQ(oplog.import_rollback()->change_store.checkpoint_vv, version);
  EXPECT_EQ(oplog.dag().rollback_record()->vv, version);

  // Opening again drops the first checkpoint without restoring what it saw.
  import(list_change({kA, 2}, 2, {{ kA, 1 }}, 1));
  oplog.begin_import_rollback_with_arena(arena.checkpoint_for_rollback());
  const LogState second_opened = state_of(oplog);
  const auto& shared = oplog.import_rollback()->change_store.checkpoint_vv;
  EXPECT_EQ(*shared, (VersionVector{{kA, 3}}));
  EXPECT_EQ(oplog.dag().rollback_record()->vv, shared);
  import(list_change({kA, 3}, 3, {{ kA, 2 }}, 1));
  oplog.rollback_import(state);
  expect_state(oplog, second_opened);
  expect_closed(oplog);
}

TEST_F(ImportRollbackTest, CommitKeepsTheImportAndCloses) {
  import(list_change({kA, 0}, 0, {}, 2));
  oplog.begin_import_rollback_with_arena(arena.checkpoint_for_rollback());
  import(list_change({kA, 2}, 2, {{ kA, 1 }}, 3));
  oplog.commit_import_rollback();
  expect_closed(oplog);
  const LogState committed = state_of(oplog);
  EXPECT_EQ(committed.vv, (VersionVector{{kA, 5}}));
  oplog.rollback_import(state);
  expect_state(oplog, committed);
  // A commit without a checkpoint is harmless.
  oplog.commit_import_rollback();
  expect_state(oplog, committed);
}

// An id rolled back and received again from another change takes that change's timestamp.
TEST_F(ImportRollbackTest, GreatestTimestampOfAnIdReceivedAgainIsTheNewChanges) {
  import(list_change({kA, 0}, 0, {}, 2));
  oplog.begin_import_rollback_with_arena(arena.checkpoint_for_rollback());
  Change refused = list_change({kB, 0}, 0, {}, 1);
  refused.timestamp = 500;
  import(std::move(refused));
  EXPECT_THAT(oplog.get_greatest_timestamp(Frontiers(ID{kB, 0})), IsOkAndHolds(500));
  oplog.rollback_import(state);

  Change again = list_change({kB, 0}, 0, {}, 1);
  again.timestamp = 7;
  import(std::move(again));
  EXPECT_THAT(oplog.get_greatest_timestamp(Frontiers(std::vector<ID>{{kA, 1}, {kB, 0}})),
              IsOkAndHolds(7));
}

TEST_F(ImportRollbackTest, RollbackPutsParkedSlotsBack) {
  PendingChanges& table = oplog.pending_changes();
  table.changes[kB][5] = {PendingChange{list_change({kB, 6}, 9, {{kB, 5}}, 1)},
                          PendingChange{list_change({kB, 7}, 9, {{kB, 5}}, 1)}};
  const LogState before = state_of(oplog);
  oplog.begin_import_rollback_with_arena(arena.checkpoint_for_rollback());
  for (const ID key : {ID{kB, 5}, ID{kC, 2}}) {
    oplog.import_rollback()->pending.record_push(table, key);
    table.changes[key.peer][key.counter].push_back(
        PendingChange{list_change({key.peer, key.counter + 3}, 9, {key}, 1)});
  }
  oplog.rollback_import(state);
  expect_state(oplog, before);
  EXPECT_FALSE(table.changes.contains(kC));
}

TEST_F(ImportRollbackTest, RollbackArenaLeavesHistoryAndTheCheckpointAlone) {
  import(list_change({kA, 0}, 0, {}, 2));
  oplog.begin_import_rollback_with_arena(arena.checkpoint_for_rollback());
  const LogState before = state_of(oplog);
  const ArenaCheckpoint checkpoint = arena.checkpoint_for_rollback();
  (void)arena.alloc_str_with_slice("decoded but refused");
  fill_deleted_caches();
  oplog.rollback_arena(checkpoint, state);
  expect_strings_at(arena, checkpoint);
  expect_deleted_caches_empty();
  expect_state(oplog, before);
  EXPECT_TRUE(oplog.import_rollback().has_value());
}

// An op log whose history comes from a snapshot of `source`: A0..4, B0..2 after A4, A5..6 after
// B2, B's ops in a list of its own. Its own arena starts empty: parsing the snapshot's blocks
// registers their lists.
struct SnapshotTest : ImportRollbackTest {
  void SetUp() override {
    source_arena.register_container(ContainerID::new_root("l", ContainerType::List));
    const ContainerIdx b_list =
        source_arena.register_container(ContainerID::new_root("b", ContainerType::List));
    for (Change c : {list_change({kA, 0}, 0, {}, 5), list_change({kB, 0}, 5, {{kA, 4}}, 3, b_list),
                     list_change({kA, 5}, 8, {{kB, 2}}, 2)}) {
      source.insert_new_change(std::move(c), false);
    }
  }
  Bytes full_snapshot() const {
    return source.change_store().encode_all(source.dag().vv(), source.dag().frontiers());
  }
  // The history from the shallow root `root` on; A0..4 is trimmed.
  Bytes shallow_snapshot(const Frontiers& root) const {
    return source.change_store().export_from(VersionVector{{kA, 5}}, root, source.dag().vv(),
                                             source.dag().frontiers());
  }
  // Whether the stored block under `key` is held parsed.
  bool block_parsed(const ID& key) const {
    auto inner = oplog.change_store().inner().lock();
    auto it = inner->blocks.find(key);
    return it != inner->blocks.end() && it->second->is_parsed();
  }

  SharedArena source_arena;
  OpLog source{source_arena, Configure{}};
};

TEST_F(SnapshotTest, FullSnapshotLoadsTheVersionWithNothingParsed) {
  ASSERT_THAT(oplog.decode_change_store(full_snapshot()), IsOk());
  EXPECT_EQ(oplog.dag().vv(), (VersionVector{{kA, 7}, {kB, 3}}));
  EXPECT_EQ(oplog.dag().frontiers(), Frontiers(ID{kA, 6}));
  EXPECT_EQ(oplog.dag().unparsed_vv(), oplog.dag().vv());
  EXPECT_TRUE(oplog.dag().loaded_nodes().empty());
  EXPECT_FALSE(oplog.dag().is_shallow());
  EXPECT_EQ(oplog.visible_op_count()->load(), 10);
  auto b1 = oplog.dag().try_get({kB, 1});
  ASSERT_TRUE(b1.ok() && b1.value());
  EXPECT_EQ((*b1.value())->deps, Frontiers(ID{kA, 4}));
}

TEST_F(SnapshotTest, ShallowRootDepsAreTheDepsOfTheNodeStartingThere) {
  ASSERT_THAT(oplog.decode_change_store(shallow_snapshot(Frontiers(ID{kB, 0}))), IsOk());
  EXPECT_TRUE(oplog.dag().is_shallow());
  EXPECT_EQ(oplog.dag().shallow_root_frontiers(), Frontiers(ID{kB, 0}));
  EXPECT_EQ(oplog.dag().shallow_root_deps(), Frontiers(ID{kA, 4}));
  EXPECT_EQ(VersionVector::from_im_vv(oplog.dag().shallow_root_vv()), (VersionVector{{kA, 5}}));
  EXPECT_EQ(oplog.visible_op_count()->load(), 5);
}

TEST_F(SnapshotTest, BadShallowRootsFailAndTheResetOpLogLoadsAGoodSnapshot) {
  struct Case {
    std::string name;
    Frontiers root;
  };
  const std::vector<Case> cases = {
      {"two ids", Frontiers(std::vector<ID>{{kB, 0}, {kA, 5}})},
      {"a peer no change has", Frontiers(ID{kC, 0})},
      {"past the peer's stored changes", Frontiers(ID{kB, 7})},
      {"inside a node", Frontiers(ID{kB, 1})},
      {"below the peer's stored changes", Frontiers(ID{kA, 2})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SharedArena log_arena;
    OpLog log(log_arena, Configure{});
    const ArenaCheckpoint checkpoint = log_arena.checkpoint_for_rollback();
    Result<void, QuomError> r = log.decode_change_store(shallow_snapshot(c.root));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().get_if<QuomError::DecodeError>(), nullptr) << r.error();
    EXPECT_FALSE(log.dag().is_shallow());

    log.reset_to_empty_for_failed_snapshot_import(checkpoint, state);
    EXPECT_TRUE(log.dag().vv().empty());
    ASSERT_THAT(log.decode_change_store(full_snapshot()), IsOk());
    auto a6 = log.dag().try_get({kA, 6});
    ASSERT_TRUE(a6.ok() && a6.value());
  }
}

TEST_F(SnapshotTest, BytesThatAreNoTableChangeNothing) {
  Result<void, QuomError> r = oplog.decode_change_store(Bytes{1, 2, 3});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().get_if<QuomError::DecodeError>(), nullptr) << r.error();
  EXPECT_TRUE(oplog.dag().vv().empty());
  EXPECT_TRUE(oplog.dag().unparsed_vv().empty());
}

TEST_F(SnapshotTest, RollbacksUnparseBlocksParsedPastTheCheckpoint) {
  ASSERT_THAT(oplog.decode_change_store(full_snapshot()), IsOk());
  const ArenaCheckpoint checkpoint = arena.checkpoint_for_rollback();
  ASSERT_FALSE(block_parsed({kB, 0}));
  // Read from a twin so that reading does not parse this op log's blocks.
  SharedArena twin_arena;
  OpLog twin(twin_arena, Configure{});
  ASSERT_THAT(twin.decode_change_store(full_snapshot()), IsOk());
  const LogState before = state_of(twin);

  struct Case {
    std::string name;
    bool with_checkpoint;
  };
  for (const Case& c : {Case{"import rollback", true}, Case{"arena rollback", false}}) {
    SCOPED_TRACE(c.name);
    if (c.with_checkpoint) oplog.begin_import_rollback_with_arena(checkpoint);
    // Loading the snapshot parsed A's block; parsing B's registers B's list past the checkpoint.
    ASSERT_TRUE(oplog.change_store().get_change({kB, 1}).has_value());
    ASSERT_TRUE(block_parsed({kB, 0}));
    if (c.with_checkpoint) {
      import(list_change({kC, 0}, 8, {{ kB, 2 }}, 2));
      oplog.rollback_import(state);
    } else {
      oplog.rollback_arena(checkpoint, state);
    }
    EXPECT_FALSE(block_parsed({kB, 0}));
    expect_state(oplog, before);
    expect_closed(oplog);
  }
}

TEST_F(SnapshotTest, ResetLeavesAnEmptyOpLogOverAFreshStore) {
  const ArenaCheckpoint checkpoint = arena.checkpoint_for_rollback();
  ASSERT_THAT(oplog.decode_change_store(full_snapshot()), IsOk());
  ASSERT_TRUE(oplog.dag().try_get({kA, 6}).ok());
  (void)arena.alloc_str_with_slice("snapshot state");
  oplog.begin_import_rollback_with_arena(arena.checkpoint_for_rollback());
  oplog.pending_changes().changes[kC][3].push_back(
      PendingChange{list_change({kC, 4}, 20, {{kC, 3}}, 1)});
  oplog.uncommitted_change() = list_change({kA, 7}, 9, {{kA, 6}}, 1);
  {
    auto cache = oplog.history_cache().lock();
    ASSERT_TRUE(cache->ensure_checkout());
  }
  fill_deleted_caches();
  const ChangeStore old = oplog.change_store();

  oplog.reset_to_empty_for_failed_snapshot_import(checkpoint, state);
  expect_state(oplog, LogState{});
  expect_closed(oplog);
  expect_deleted_caches_empty();
  expect_strings_at(arena, checkpoint);
  EXPECT_FALSE(oplog.uncommitted_change().has_value());
  EXPECT_EQ(oplog.history_cache().lock()->checkout(), nullptr);
  EXPECT_TRUE(old.inner().lock()->emptied_after_failed_import);
  EXPECT_TRUE(old.inner().lock()->blocks.empty());

  // New history goes into the fresh store, and the graph and the history cache read it there.
  import(list_change({kB, 0}, 0, {}, 2));
  import(list_change({kB, 2}, 2, {{ kB, 1 }}, 1));
  // Remote changes with equal timestamps share a stored change.
  EXPECT_EQ(state_of(oplog).changes,
            (std::vector<ChangeShape>{{IdSpan{kB, {0, 3}}, 0, Frontiers()}}));
  EXPECT_EQ(oplog.visible_op_count()->load(), 3);
  std::optional<StoredChange> cached = oplog.history_cache().lock()->changes().get_change({kB, 2});
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ((*cached)->id_span(), (IdSpan{kB, {0, 3}}));
}

}  // namespace import_rollback_test_local
}  // namespace
}  // namespace quom
