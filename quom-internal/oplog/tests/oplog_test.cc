#include "quom-internal/oplog/oplog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/testing/result_matchers.h"
#include "quom-internal/oplog/tests/oplog_test_util.h"

namespace quom {
namespace {
namespace oplog_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using ::quom::testing::IsOkAndHolds;

constexpr PeerID kA = 1;
constexpr PeerID kB = 2;

using oplog_test::change_with_ops;
using oplog_test::list_container;

// One list insert of `len` null values.
Change change_of(ID id, Lamport lamport, std::vector<ID> deps, size_t len, int64_t timestamp = 0,
                 const char* msg = nullptr) {
  Change c = oplog_test::list_change(id, lamport, std::move(deps), len);
  c.timestamp = timestamp;
  if (msg != nullptr) c.commit_msg = std::make_shared<const std::string>(msg);
  return c;
}

struct OpLogTest : ::testing::Test {
  // A commit of the open transaction: the graph and the visible count see its ops first, as
  // the transaction's ops make them.
  void commit(Change c) {
    oplog.dag().update_version_on_new_local_op(c.deps, c.id, c.lamport, c.atom_len());
    oplog.visible_op_count()->fetch_add(static_cast<int64_t>(c.atom_len()));
    oplog.insert_new_change(std::move(c), true);
  }
  void import(Change c) { oplog.insert_new_change(std::move(c), false); }

  std::vector<IdSpan> stored_changes() const { return oplog_test::stored_spans(oplog); }

  SharedArena arena;
  Configure config;
  OpLog oplog{arena, config};
};

TEST_F(OpLogTest, ConsecutiveCommitsShareANodeAndMergeWithinTheInterval) {
  struct Case {
    std::string name;
    int64_t second_timestamp;
    const char* second_msg;
    bool from_txn;
    size_t stored;
  };
  const std::vector<Case> cases = {
      {"no gap", 100, "m", true, 1},
      {"gap equal to the interval", 1100, "m", true, 1},
      {"gap twice the interval", 2100, "m", true, 2},
      {"another commit message", 100, nullptr, true, 2},
      {"imported, no gap", 100, "m", false, 1},
      {"imported, one second apart", 101, "m", false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SharedArena arena;
    OpLog log(arena, Configure{});
    Change first = change_of({kA, 0}, 0, {}, 3, 100, "m");
    Change second = change_of({kA, 3}, 3, {{kA, 2}}, 2, c.second_timestamp, c.second_msg);
    for (Change* ch : {&first, &second}) {
      if (c.from_txn) {
        log.dag().update_version_on_new_local_op(ch->deps, ch->id, ch->lamport, ch->atom_len());
      }
      log.insert_new_change(*ch, c.from_txn);
    }
    std::vector<AppDagNode> nodes = log.dag().loaded_nodes();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0]->len, 5u);
    size_t stored = 0;
    log.change_store().visit_all_changes([&](const Change&) { ++stored; });
    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(log.dag().vv(), (VersionVector{{kA, 5}}));
    EXPECT_EQ(log.dag().frontiers(), Frontiers(ID{kA, 4}));
  }
}

TEST_F(OpLogTest, TheMergeIntervalIsReadFromTheSharedSetting) {
  config.merge_interval->store(5000);
  commit(change_of({kA, 0}, 0, {}, 1, 0));
  commit(change_of({kA, 1}, 1, {{kA, 0}}, 1, 4000));
  EXPECT_EQ(stored_changes(), (std::vector<IdSpan>{{kA, {0, 2}}}));
}

TEST_F(OpLogTest, ARemoteDepOnTheMiddleOfANodeSplitsIt) {
  import(change_of({kB, 0}, 0, {}, 4));
  import(change_of({kA, 0}, 2, {{ kB, 1 }}, 1));
  std::vector<AppDagNode> nodes = oplog.dag().loaded_nodes();
  ASSERT_EQ(nodes.size(), 3u);
  const AppDagNode* b_first = nullptr;
  const AppDagNode* b_second = nullptr;
  for (const AppDagNode& n : nodes) {
    if (n->peer == kB && n->cnt == 0) b_first = &n;
    if (n->peer == kB && n->cnt == 2) b_second = &n;
  }
  ASSERT_NE(b_first, nullptr);
  ASSERT_NE(b_second, nullptr);
  EXPECT_EQ((*b_first)->len, 2u);
  EXPECT_TRUE((*b_first)->has_succ);
  EXPECT_EQ((*b_second)->len, 2u);
  EXPECT_EQ(oplog.dag().frontiers(), Frontiers(std::vector<ID>{{kA, 0}, {kB, 3}}));
}

TEST_F(OpLogTest, ChildContainersAreRegisteredUnderTheirParent) {
  const ContainerIdx map = arena.register_container(ContainerID::new_root("m", ContainerType::Map));
  const ContainerID child = ContainerID::new_normal({kA, 0}, ContainerType::Text);
  import(change_with_ops({kA, 0}, 0, {}, {Op {
                           0,
                           map,
                           MapSet {
                             InternalString("k"),
                             QuomValue(child)
                           }
                         }}));
  std::optional<ContainerIdx> child_idx = arena.id_to_idx(child);
  ASSERT_TRUE(child_idx.has_value());
  EXPECT_EQ(arena.get_registered_parent(*child_idx), std::optional<ParentLink>(map));
}

TEST_F(OpLogTest, HistoryCachesAreFedOnlyOnceBuilt) {
  const ContainerIdx map = arena.register_container(ContainerID::new_root("m", ContainerType::Map));
  const ContainerIdx list =
      arena.register_container(ContainerID::new_root("l", ContainerType::MovableList));
  const ContainerIdx tree =
      arena.register_container(ContainerID::new_root("t", ContainerType::Tree));
  auto ops_at = [&](Counter c) {
    return std::vector<Op>{
        Op{c, map, MapSet{InternalString("k"), QuomValue(1)}},
        Op{c + 1, list, InnerListOp::Set{IdLp{kA, 0}, QuomValue(2)}},
        Op{c + 2, tree, std::make_shared<const TreeOp>(TreeOp{TreeOp::Delete{TreeID{kA, 0}}})},
    };
  };
  import(change_with_ops({kA, 0}, 0, {}, ops_at(0)));
  {
    auto cache = oplog.history_cache().lock();
    EXPECT_EQ(cache->checkout(), nullptr);
    EXPECT_EQ(cache->import(), nullptr);
    ASSERT_TRUE(cache->ensure_checkout());
    ASSERT_TRUE(cache->ensure_import());
    cache->init_cache_by_visit_all_change_slow(true, true);
    EXPECT_EQ(cache->checkout()->map.entries().size(), 1u);
  }
  import(change_with_ops({kA, 3}, 3, {{ kA, 2 }}, ops_at(3)));
  auto cache = oplog.history_cache().lock();
  EXPECT_EQ(cache->checkout()->map.entries().size(), 2u);
  EXPECT_EQ(cache->checkout()->movable_list.sets().size(), 2u);
  EXPECT_EQ(cache->import()->at(tree).tree.size(), 2u);
}

TEST_F(OpLogTest, MovableListRefsAreKeptOnlyUnderACheckpoint) {
  const ContainerIdx list =
      arena.register_container(ContainerID::new_root("l", ContainerType::MovableList));
  auto set_op = [&](Counter c) { return Op{c, list, InnerListOp::Set{IdLp{kB, 7}, QuomValue(1)}}; };
  import(change_with_ops({kA, 0}, 0, {}, {set_op(0)}));
  oplog.import_rollback().emplace(std::make_shared<const VersionVector>(oplog.dag().vv()),
                                  ArenaCheckpoint{});
  import(change_with_ops({kA, 1}, 1,
                         {{ kA,
                            0 }},
                         {Op{1, list_container(),
                             InnerListOp::Insert {
                               ValueSlice::from_values(QuomList(2)),
                               0
                             }},
                          Op{3, list,
                             InnerListOp::Move {
                               0,
                               IdLp{kB, 8},
                               1
                             }},
                          set_op(4)}));
  EXPECT_EQ(oplog.import_rollback()->movable_list_refs,
            (std::vector<MovableListElemRef>{{kA, 3, IdLp{kB, 8}, list, 3},
                                             {kA, 4, IdLp{kB, 7}, list, 4}}));
  EXPECT_FALSE(oplog.import_rollback()->change_store.recorded.empty());
}

TEST_F(OpLogTest, IdlpToId) {
  import(change_of({kA, 0}, 0, {}, 3));                    // lamports 0..2
  import(change_of({kB, 0}, 0, {}, 9));                    // lamports 0..8
  import(change_of({kA, 3}, 9, {{kB, 8}, { kA, 2 }}, 2));  // lamports 9..10
  struct Case {
    IdLp id;
    std::optional<ID> want;
  };
  const std::vector<Case> cases = {
      {{kA, 0}, ID{kA, 0}},    {{kA, 2}, ID{kA, 2}},  {{kA, 3}, std::nullopt},
      {{kA, 8}, std::nullopt}, {{kA, 10}, ID{kA, 4}}, {{kA, 11}, std::nullopt},
      {{3, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(debug_string(c.id));
    EXPECT_EQ(oplog.idlp_to_id(c.id), c.want);
  }
  import(change_of({3, 0}, 5, {}, 1));
  EXPECT_EQ(oplog.idlp_to_id({3, 4}), std::nullopt);  // below the peer's first change
}

TEST_F(OpLogTest, GreatestTimestamp) {
  import(change_of({kA, 0}, 0, {}, 2, -50));
  import(change_of({kB, 0}, 0, {}, 2, 0));
  EXPECT_THAT(oplog.get_greatest_timestamp(Frontiers()), IsOkAndHolds(0));
  EXPECT_THAT(oplog.get_greatest_timestamp(Frontiers(std::vector<ID>{{kA, 1}, {kB, 1}})),
              IsOkAndHolds(0));
  import(change_of({3, 0}, 0, {}, 1, 70));
  import(change_of({kB, 2}, 2, {{ kB, 1 }}, 1, 40));
  EXPECT_THAT(oplog.get_greatest_timestamp(Frontiers(std::vector<ID>{{kA, 0}, {kB, 2}, {3, 0}})),
              IsOkAndHolds(70));
  EXPECT_THAT(oplog.get_greatest_timestamp(Frontiers(ID{kB, 0})), IsOkAndHolds(0));
}

// The greatest timestamp of the latest changes' last ids, which the op log keeps as they come,
// agrees with the stored changes holding them: after a commit joined its peer's previous change,
// and for more peers than it keeps.
TEST_F(OpLogTest, GreatestTimestampOfTheLatestLastIdsAgreesWithTheStore) {
  const auto stored = [&](const ID& id) {
    std::optional<BlockChangeRef> ref = oplog.change_store().get_change(id);
    EXPECT_TRUE(ref.has_value()) << debug_string(id);
    return ref ? (*ref)->timestamp : int64_t{-1};
  };
  commit(change_of({kA, 0}, 0, {}, 2, 100, "m"));
  commit(change_of({kA, 2}, 2, {{kA, 1}}, 1, 130, "m"));  // joins the first
  ASSERT_EQ(stored_changes(), (std::vector<IdSpan>{{kA, {0, 3}}}));
  EXPECT_THAT(oplog.get_greatest_timestamp(Frontiers(ID{kA, 2})), IsOkAndHolds(stored({kA, 2})));
  EXPECT_THAT(oplog.get_greatest_timestamp(Frontiers(ID{kA, 1})), IsOkAndHolds(stored({kA, 1})));

  std::vector<ID> heads;
  for (PeerID peer = 10; peer < 17; ++peer) {
    import(change_of({peer, 0}, 0, {}, 1, static_cast<int64_t>(peer) * 10));
    heads.push_back({peer, 0});
  }
  for (const ID& id : heads) {
    EXPECT_THAT(oplog.get_greatest_timestamp(Frontiers(id)), IsOkAndHolds(stored(id)));
  }
  EXPECT_THAT(oplog.get_greatest_timestamp(Frontiers(heads)), IsOkAndHolds(160));
  heads.pop_back();
  heads.push_back({kA, 2});
  EXPECT_THAT(oplog.get_greatest_timestamp(Frontiers(heads)), IsOkAndHolds(150));
}

TEST_F(OpLogTest, VisibleOpCountFollowsEveryInsertion) {
  EXPECT_EQ(oplog.visible_op_count()->load(), 0);
  import(change_of({kA, 0}, 0, {}, 4));
  EXPECT_EQ(oplog.visible_op_count()->load(), 4);
  commit(change_of({kA, 4}, 4, {{kA, 3}}, 3));
  EXPECT_EQ(oplog.visible_op_count()->load(), 7);
  import(change_of({kB, 0}, 0, {}, 2));
  EXPECT_EQ(oplog.visible_op_count()->load(), 9);
}

// A commit keeps the count its ops made unless the recount could differ: with trimmed history,
// or past 2^31, where the recount wraps in 32 bits. A count the ops left wrong shows which.
TEST_F(OpLogTest, ACommitRecountsTheVisibleOpsOnlyWhereTheSumCouldDiffer) {
  import(change_of({kA, 0}, 0, {}, 4));
  oplog.dag().update_version_on_new_local_op(Frontiers(ID{kA, 3}), ID{kA, 4}, 4, 3);
  oplog.visible_op_count()->store(1000);  // not what the ops added
  oplog.insert_new_change(change_of({kA, 4}, 4, {{kA, 3}}, 3), true);
  EXPECT_EQ(oplog.visible_op_count()->load(), 1000);

  oplog.dag().update_version_on_new_local_op(Frontiers(ID{kA, 6}), ID{kA, 7}, 7, 1);
  oplog.visible_op_count()->store(int64_t{INT32_MAX} + 1);
  oplog.insert_new_change(change_of({kA, 7}, 7, {{kA, 6}}, 1), true);
  EXPECT_EQ(oplog.visible_op_count()->load(), 8);
}

TEST_F(OpLogTest, VisibleOpCountSumsInWrapping32BitArithmetic) {
  // One deletion of 2^31 - 1 atoms and two more ops: the counter sum passes 2^31 - 1 and wraps.
  import(change_with_ops({kA, 0}, 0, {}, {Op {
                           0,
                           list_container(),
                           DeleteSpanWithId {
                             ID{kB, 0},
                             DeleteSpan {
                               0,
                               INT32_MAX
                             }
                           }
                         }}));
  import(change_of({kB, 0}, 0, {}, 2));
  EXPECT_EQ(oplog.visible_op_count()->load(), int64_t{INT32_MIN} + 1);
}

TEST_F(OpLogTest, VisibleOpCountLeavesOutTheShallowRoot) {
  // A shallow history, as a snapshot load leaves it: stored changes, then the graph's version.
  ChangeStore store = oplog.change_store();
  store.insert_change_inner(change_of({kA, 4}, 4, {}, 6), true, false);
  store.insert_change_inner(change_of({kB, 6}, 10, {{kA, 9}}, 9), true, false);
  ASSERT_THAT(oplog.dag().set_snapshot_version(
                  VersionVector{{kA, 10}, {kB, 15}}, Frontiers(ID{kB, 14}),
                  ShallowRoot{VersionVector{{kA, 4}, {kB, 6}}, Frontiers(ID{kA, 4})}),
              IsOk());
  oplog.refresh_visible_op_count();
  EXPECT_EQ(oplog.visible_op_count()->load(), 15);
}

TEST_F(OpLogTest, ImportingKnownChangesAgainLeavesNothing) {
  // The check compares containers through the arenas: the ops' list must be registered.
  arena.register_container(ContainerID::new_root("l", ContainerType::List));
  std::vector<Change> batch = {change_of({kA, 0}, 0, {}, 3), change_of({kB, 0}, 3, {{kA, 2}}, 2)};
  auto first = oplog.check_and_trim_known_part_in_arena(batch, arena);
  ASSERT_THAT(first, IsOk());
  ASSERT_EQ(first.value().size(), 2u);
  for (Change& c : first.value()) import(std::move(c));
  auto second = oplog.check_and_trim_known_part_in_arena(batch, arena);
  ASSERT_THAT(second, IsOk());
  EXPECT_TRUE(second.value().empty());

  Change changed = change_of({kA, 0}, 0, {}, 3);
  changed.ops = RleVec<Op>();
  changed.ops.push(
      Op{0, list_container(),
         InnerListOp::Insert{
             ValueSlice::from_values(QuomList{QuomValue(), QuomValue(), QuomValue(1)}), 0}});
  EXPECT_THAT(oplog.check_and_trim_known_part_in_arena(
                  {changed, change_of({kB, 2}, 5, {{kB, 1}}, 1)}, arena),
              IsErr(QuomError(QuomError::UsedOpID{ID{kA, 2}})));
}

TEST_F(OpLogTest, ReplayFromEmptyGivesEachChangeAfterItsDeps) {
  import(change_of({kA, 0}, 0, {}, 2));
  import(change_of({kB, 0}, 0, {}, 3));
  import(change_of({kA, 2}, 3, {{kA, 1}, { kB, 2 }}, 2));
  import(change_of({kB, 3}, 5, {{ kA, 3 }}, 1));
  const VersionVector to_vv = oplog.dag().vv();
  auto r = oplog.try_iter_from_replay_base_causally(VersionVector(), Frontiers(), to_vv,
                                                    oplog.dag().frontiers());
  ASSERT_THAT(r, IsOk());
  ReplayFromBase& replay = r.value();
  EXPECT_TRUE(replay.replay_base_is_critical);
  EXPECT_TRUE(replay.replay_base_vv.empty());
  size_t items = 0;
  while (auto item = replay.iter.next()) {
    ASSERT_THAT(*item, IsOk());
    const Change& change = *item->value().change;
    const VersionVector& before = *item->value().vv.borrow();
    SCOPED_TRACE(to_string(change.id));
    EXPECT_FALSE(before.includes_id(change.id));
    for (const ID& dep : change.deps) EXPECT_TRUE(before.includes_id(dep));
    ++items;
  }
  EXPECT_EQ(items, 4u);
}

}  // namespace oplog_test_local
}  // namespace
}  // namespace quom
