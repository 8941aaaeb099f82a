#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/testing/result_matchers.h"
#include "quom-internal/encoding/apply_decoded_changes.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/oplog/pending_changes.h"
#include "quom-internal/oplog/tests/oplog_test_util.h"

namespace quom {
namespace {
namespace import_test_local {

using oplog_test::parked_ids;
using pending_changes::AlreadyKnown;
using pending_changes::Ready;
using pending_changes::RemoteChangeApplyState;
using pending_changes::WaitingFor;
using ::quom::testing::IsOk;

constexpr PeerID kA = 1;
constexpr PeerID kB = 2;
constexpr PeerID kC = 3;
constexpr PeerID kD = 4;

ContainerIdx container(ContainerType type) {
  return ContainerIdx::from_index_and_type(0, type);
}

// One op of `len` atoms on a container of `type`: a list insert, or map sets for a map.
Change change_on(ContainerType type, ID id, Lamport lamport, std::vector<ID> deps, size_t len) {
  if (type == ContainerType::Map) {
    return oplog_test::map_change(id, lamport, std::move(deps), len, container(type));
  }
  return oplog_test::list_change(id, lamport, std::move(deps), len, container(type));
}

Change change_of(ID id, std::vector<ID> deps, size_t len) {
  return change_on(ContainerType::List, id, 0, std::move(deps), len);
}

VersionRange range(std::vector<std::tuple<PeerID, Counter, Counter>> spans) {
  VersionRange r;
  for (auto [peer, start, end] : spans) r.insert(peer, start, end);
  return r;
}

struct ImportTest : ::testing::Test {
  ApplyDecodedChangesResult apply(std::vector<Change> changes) {
    auto r = apply_decoded_changes_to_oplog(oplog, std::move(changes));
    EXPECT_THAT(r, IsOk());
    return r.ok() ? std::move(r).value() : ApplyDecodedChangesResult{};
  }

  // A shallow history as a snapshot leaves it: A0..4 trimmed, the store keeps A5..9.
  void make_shallow() {
    ChangeStore store = oplog.change_store();
    store.insert_change_inner(change_on(ContainerType::List, {kA, 5}, 5, {{kA, 4}}, 5), false,
                              false);
    ASSERT_THAT(
        oplog.dag().set_snapshot_version(VersionVector{{kA, 10}}, Frontiers(ID{kA, 9}),
                                         ShallowRoot{VersionVector{{kA, 5}}, Frontiers(ID{kA, 5})}),
        IsOk());
  }

  SharedArena arena;
  Configure config;
  OpLog oplog{arena, config};
};

TEST(RemoteChangeApplyStateTest, ClassifiesAgainstTheVersion) {
  const VersionVector vv{{kA, 5}, {kB, 3}};
  struct Case {
    std::string name;
    Change change;
    RemoteChangeApplyState want;
  };
  const std::vector<Case> cases = {
      {"fully known", change_of({kA, 2}, {}, 3), AlreadyKnown{}},
      {"continues the peer", change_of({kA, 5}, {{kB, 2}}, 2), Ready{}},
      {"starts inside the known part", change_of({kA, 3}, {{kA, 2}}, 4), Ready{}},
      {"leaves a gap", change_of({kA, 7}, {{kA, 6}}, 1), WaitingFor{{kA, 6}}},
      {"a new peer's gap", change_of({kC, 4}, {}, 1), WaitingFor{{kC, 3}}},
      {"dep beyond the known ops", change_of({kC, 0}, {{kB, 3}}, 1), WaitingFor{{kB, 3}}},
      {"dep of an unknown peer", change_of({kA, 5}, {{kC, 0}}, 1), WaitingFor{{kC, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pending_changes::remote_change_apply_state(vv, c.change), c.want);
  }
}

TEST_F(ImportTest, TrimKeepsOnlyWhatTheOpLogLacks) {
  oplog.insert_new_change(change_of({kA, 0}, {}, 5), false);
  struct Case {
    std::string name;
    Change change;
    std::optional<IdSpan> want;
  };
  const std::vector<Case> cases = {
      {"unknown peer", change_of({kB, 0}, {}, 2), IdSpan{kB, {0, 2}}},
      {"after the known part", change_of({kA, 5}, {{kA, 4}}, 2), IdSpan{kA, {5, 7}}},
      {"fully known", change_of({kA, 1}, {{kA, 0}}, 4), std::nullopt},
      {"overlapping", change_of({kA, 3}, {{kA, 2}}, 4), IdSpan{kA, {5, 7}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Change> got = oplog.trim_the_known_part_of_change(c.change);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->id_span(), *c.want);
    if (got->id != c.change.id) {
      // The kept part depends on the last known op and follows its Lamport time (the held ops
      // 0..4 have times 0..4), not the time the sender wrote for the overlap (0 here).
      EXPECT_EQ(got->deps, Frontiers(ID{kA, 4}));
      EXPECT_EQ(got->lamport, 5u);
    }
  }
}

TEST_F(ImportTest, PreflightFlags) {
  oplog.insert_new_change(change_of({kA, 0}, {}, 2), false);
  const ContainerType kMap = ContainerType::Map;
  const ContainerType kList = ContainerType::List;
  Change detached_move = change_on(ContainerType::MovableList, {kB, 0}, 0, {}, 1);
  detached_move.ops.push(
      Op{1, container(ContainerType::MovableList), InnerListOp::Move{0, IdLp{kB, 0}, 1}});
  struct Case {
    std::string name;
    std::vector<Change> changes;
    bool detached;
    ImportPreflight want;
  };
  const std::vector<Case> cases = {
      {"map ops need no checkpoint",
       {change_on(kMap, {kB, 0}, 0, {}, 2)},
       false,
       {true, false, false}},
      {"a list op does", {change_on(kList, {kB, 0}, 0, {}, 1)}, false, {true, false, true}},
      {"text and tree ops do",
       {change_on(ContainerType::Text, {kB, 0}, 0, {}, 1)},
       false,
       {true, false, true}},
      {"detached: a list insert does not",
       {change_on(kList, {kB, 0}, 0, {}, 1)},
       true,
       {true, false, false}},
      {"detached: a movable-list move does", {detached_move}, true, {true, false, true}},
      {"a fully held change is not looked at", {change_of({kA, 0}, {}, 2)}, false, {}},
      {"a missing dep", {change_of({kB, 3}, {{kB, 2}}, 1)}, false, {false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = oplog.preflight_import_changes(c.changes, c.detached);
    ASSERT_THAT(got, IsOk());
    EXPECT_EQ(got.value(), c.want);
  }
}

TEST_F(ImportTest, PreflightCountsParkedChangesTheImportMayRelease) {
  oplog.push_pending_change(kB, 0, PendingChange{change_of({kC, 0}, {{kB, 0}}, 1)});
  const std::vector<Change> maps = {change_on(ContainerType::Map, {kB, 0}, 0, {}, 1)};
  auto got = oplog.preflight_import_changes(maps, false);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got.value(), (ImportPreflight{true, false, true}));
}

TEST_F(ImportTest, PreflightSetsAsideChangesBeforeTheShallowRoot) {
  make_shallow();
  const std::vector<Change> changes = {change_of({kB, 0}, {{kA, 2}}, 1)};
  auto got = oplog.preflight_import_changes(changes, false);
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got.value(), (ImportPreflight{false, true, false}));
}

TEST_F(ImportTest, ConsecutiveChangesLaterFirstApplyInOneImport) {
  ApplyDecodedChangesResult r =
      apply({change_of({kB, 3}, {{kB, 2}}, 2), change_of({kB, 0}, {}, 3)});
  EXPECT_EQ(oplog.dag().vv(), (VersionVector{{kB, 5}}));
  EXPECT_EQ(r.status.applied, range({{kB, 0, 5}}));
  EXPECT_EQ(r.status.pending, std::nullopt);
  EXPECT_TRUE(oplog.pending_changes().empty());
}

TEST_F(ImportTest, LaterChangeAloneIsParkedUntilTheEarlierArrives) {
  ApplyDecodedChangesResult first = apply({change_of({kB, 3}, {{kB, 2}}, 2)});
  EXPECT_TRUE(oplog.dag().vv().empty());
  EXPECT_EQ(first.status.applied, VersionRange{});
  EXPECT_EQ(first.status.pending, range({{kB, 3, 5}}));
  EXPECT_EQ(parked_ids(oplog), (std::map<ID, std::vector<ID>>{{{kB, 2}, {{kB, 3}}}}));

  ApplyDecodedChangesResult second = apply({change_of({kB, 0}, {}, 3)});
  EXPECT_EQ(oplog.dag().vv(), (VersionVector{{kB, 5}}));
  EXPECT_EQ(second.status.applied, range({{kB, 0, 5}}));
  EXPECT_EQ(second.status.pending, std::nullopt);
  EXPECT_TRUE(oplog.pending_changes().empty());
}

TEST_F(ImportTest, ParkedChangeWaitsForAnOpCoveringItsDependency) {
  struct Case {
    std::string name;
    Counter waits_on;
    size_t b_len;  // B's single change covers [0, b_len)
    bool applied;
  };
  const std::vector<Case> cases = {
      {"exactly reaching the dep", 7, 8, true},
      {"going beyond it", 7, 11, true},
      {"stopping short of it", 9, 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpLog log{SharedArena(), Configure()};
    auto a = apply_decoded_changes_to_oplog(log, {change_of({kA, 0}, {{kB, c.waits_on}}, 1)});
    ASSERT_THAT(a, IsOk());
    auto b = apply_decoded_changes_to_oplog(log, {change_of({kB, 0}, {}, c.b_len)});
    ASSERT_THAT(b, IsOk());
    EXPECT_EQ(log.dag().vv().get(kA), c.applied ? 1 : 0);
    EXPECT_EQ(log.pending_changes().empty(), c.applied);
    if (c.applied) {
      EXPECT_EQ(b.value().status.applied, range({{kA, 0, 1}, {kB, 0, Counter(c.b_len)}}));
      // Raised above the dependency it waited for.
      EXPECT_EQ(log.dag().try_get_lamport(ID{kA, 0}).value(), Lamport(c.waits_on + 1));
    }
  }
}

TEST_F(ImportTest, ReleasedChangesReleaseTheirOwnWaiters) {
  // C waits on B, B waits on A: A's arrival lands all three in one import.
  apply({change_of({kC, 0}, {{kB, 1}}, 1)});
  apply({change_of({kB, 0}, {{kA, 0}}, 2)});
  EXPECT_EQ(parked_ids(oplog),
            (std::map<ID, std::vector<ID>>{{{kA, 0}, {{kB, 0}}}, {{kB, 1}, {{kC, 0}}}}));
  ApplyDecodedChangesResult r = apply({change_of({kA, 0}, {}, 1)});
  EXPECT_EQ(oplog.dag().vv(), (VersionVector{{kA, 1}, {kB, 2}, {kC, 1}}));
  EXPECT_EQ(r.status.applied, range({{kA, 0, 1}, {kB, 0, 2}, {kC, 0, 1}}));
  EXPECT_TRUE(oplog.pending_changes().empty());
}

TEST_F(ImportTest, AReleasedChangeThatOverlapsIsTrimmed) {
  // B0..3 waits on A0; A0 then arrives with B0..1, so only B2..3 of it is new.
  apply({change_on(ContainerType::List, {kB, 0}, 1, {{kA, 0}}, 4)});
  ApplyDecodedChangesResult r =
      apply({change_of({kA, 0}, {}, 1), change_on(ContainerType::List, {kB, 0}, 1, {{kA, 0}}, 2)});
  EXPECT_EQ(oplog.dag().vv(), (VersionVector{{kA, 1}, {kB, 4}}));
  EXPECT_EQ(r.status.applied, range({{kA, 0, 1}, {kB, 0, 4}}));
  EXPECT_EQ(oplog.visible_op_count()->load(), 5);
  EXPECT_TRUE(oplog.pending_changes().empty());
}

TEST_F(ImportTest, ParkedAgainUnderTheNextMissingDependency) {
  apply({change_of({kC, 0}, {}, 1)});
  Change waits_for_two = change_of({kA, 0}, {}, 1);
  waits_for_two.deps = Frontiers(std::vector<ID>{{kB, 0}, {kC, 4}});
  ApplyDecodedChangesResult first = apply({waits_for_two});
  ASSERT_EQ(parked_ids(oplog).size(), 1u);
  ApplyDecodedChangesResult second = apply({change_of({kB, 0}, {}, 1)});
  EXPECT_EQ(second.status.applied, range({{kB, 0, 1}}));
  EXPECT_EQ(parked_ids(oplog), (std::map<ID, std::vector<ID>>{{{kC, 4}, {{kA, 0}}}}));
}

TEST_F(ImportTest, PendingRangeIsWhatIsStillMissing) {
  // B[0,3) arrives with B[5,8), whose gap at 3..5 keeps it parked; B[3,4) only narrows the gap.
  ApplyDecodedChangesResult r = apply({change_of({kB, 5}, {{kB, 4}}, 3), change_of({kB, 0}, {}, 3),
                                       change_of({kB, 4}, {{kB, 3}}, 1)});
  EXPECT_EQ(r.status.applied, range({{kB, 0, 3}}));
  EXPECT_EQ(r.status.pending, range({{kB, 4, 8}}));
}

TEST_F(ImportTest, OutdatedChangesAreDiscardedAndReported) {
  make_shallow();
  ApplyDecodedChangesResult r = apply({change_of({kB, 0}, {{kA, 2}}, 1)});
  EXPECT_TRUE(r.depends_on_outdated);
  EXPECT_EQ(r.status.applied, VersionRange{});
  EXPECT_TRUE(oplog.pending_changes().empty());
  EXPECT_FALSE(oplog.dag().vv().contains(kB));
}

// The slot records an open checkpoint keeps, and what their rollback restores.
TEST(PendingChangesRollbackTest, RestoresEverySlotAsItWas) {
  auto change = [](Counter c) { return PendingChange{change_of({kC, c}, {{kB, 0}}, 1)}; };
  auto ids = [](const PendingChanges& t, ID key) {
    std::vector<Counter> out;
    if (const auto* slot = t.slot(key)) {
      for (const PendingChange& p : *slot) out.push_back(p.change.id.counter);
    }
    return out;
  };
  PendingChanges table;
  table.changes[kB][0] = {change(0), change(1)};
  table.changes[kB][5] = {change(2), change(3)};

  PendingChangesRollback record;
  // Appended to: a third change joins the slot of two.
  record.record_push(table, {kB, 0});
  table.changes[kB][0].push_back(change(4));
  record.record_push(table, {kB, 0});  // a later push records nothing more
  // Appended to, then taken out whole: its first two come back.
  record.record_push(table, {kB, 5});
  table.changes[kB][5].push_back(change(5));
  record.record_take({kB, 5}, table.changes[kB][5]);
  table.changes[kB].erase(5);
  // A new slot of a new peer: removed with its peer.
  record.record_push(table, {kA, 3});
  table.changes[kA][3] = {change(6)};
  record.record_take({kA, 3}, table.changes[kA][3]);  // absent stays absent

  std::move(record).rollback(table);
  EXPECT_EQ(ids(table, {kB, 0}), (std::vector<Counter>{0, 1}));
  EXPECT_EQ(ids(table, {kB, 5}), (std::vector<Counter>{2, 3}));
  EXPECT_FALSE(table.changes.contains(kA));
}

TEST_F(ImportTest, OpenCheckpointRecordsSlotsBeforeTheirFirstChange) {
  oplog.push_pending_change(kB, 0, PendingChange{change_of({kC, 0}, {{kB, 0}}, 1)});
  oplog.push_pending_change(kB, 0, PendingChange{change_of({kC, 1}, {{kB, 0}}, 1)});
  oplog.import_rollback().emplace(std::make_shared<const VersionVector>(oplog.dag().vv()),
                                  ArenaCheckpoint{});
  // The slot of two is taken out and applied, a new one appears under A.
  apply({change_of({kB, 0}, {}, 1), change_of({kD, 0}, {{kA, 4}}, 1)});
  const auto& slots = oplog.import_rollback()->pending.slots();
  ASSERT_EQ(slots.size(), 2u);
  const auto* replaced = std::get_if<PendingSlotReplaced>(&slots.at(ID{kB, 0}));
  ASSERT_NE(replaced, nullptr);
  EXPECT_EQ(replaced->changes.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<PendingSlotAbsent>(slots.at(ID{kA, 4})));

  std::move(oplog.import_rollback()->pending).rollback(oplog.pending_changes());
  EXPECT_EQ(parked_ids(oplog), (std::map<ID, std::vector<ID>>{{{kB, 0}, {{kC, 0}, {kC, 1}}}}));
}

}  // namespace import_test_local
}  // namespace
}  // namespace quom
