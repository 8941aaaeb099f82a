// Whole imports under a checkpoint, driven the way the document drives them: the preflight
// decides whether to open a checkpoint, a failed reference check rolls everything back.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/testing/result_matchers.h"
#include "quom-internal/encoding/apply_decoded_changes.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/oplog/tests/oplog_test_util.h"
#include "quom-internal/state/doc_state.h"

namespace quom {
namespace {
namespace import_scope_test_local {

using oplog_test::change_with_ops;
using oplog_test::map_change;
using oplog_test::parked_ids;
using oplog_test::stored_spans;
using ::quom::testing::IsOkAndHolds;

constexpr PeerID kA = 1;
constexpr PeerID kB = 2;
constexpr PeerID kC = 3;
constexpr PeerID kX = 7;
constexpr PeerID kY = 8;

ContainerIdx movable_list() {
  return ContainerIdx::from_index_and_type(1, ContainerType::MovableList);
}

// X creates an element of the movable list; Y, concurrently, moves it: Y never saw X's insert.
Change element_insert() {
  return change_with_ops(
      {kX, 0}, 0, {},
      {Op{0, movable_list(), InnerListOp::Insert{ValueSlice::from_values(QuomList(1)), 0}}});
}
Change concurrent_move() {
  return change_with_ops({kY, 0}, 1, {},
                         {Op{0, movable_list(), InnerListOp::Move{0, IdLp{kX, 0}, 0}}});
}

struct Outcome {
  bool ok = false;
  std::string error;  // the message of a DecodeError, the kind's name otherwise
  bool checkpoint_opened = false;
  std::vector<DroppedChange> dropped;
};

// The document's import of an attached document, without the state's diff.
Outcome import_batch(OpLog& oplog, std::vector<Change> changes) {
  Outcome out;
  DocState state{oplog.arena(), oplog.configure(), std::make_shared<std::atomic<PeerID>>(0), {}};
  const ArenaCheckpoint arena = oplog.arena().checkpoint_for_rollback();
  auto fail = [&](const QuomError& e) {
    const auto* decode = e.get_if<QuomError::DecodeError>();
    out.error = decode != nullptr ? decode->message : std::string(e.name());
    return out;
  };
  auto preflight = oplog.preflight_import_changes(changes, /*detached=*/false);
  if (!preflight.ok()) {
    oplog.rollback_arena(arena, state);
    return fail(preflight.error());
  }
  if (!preflight.value().any_applicable) {
    auto parked = apply_decoded_changes_to_oplog(oplog, std::move(changes));
    out.ok = parked.ok();
    return out;
  }
  auto before = std::make_shared<const VersionVector>(oplog.dag().vv());
  out.checkpoint_opened =
      preflight.value().needs_checkpoint || oplog.change_store().may_have_unparsed_bodies();
  if (out.checkpoint_opened) oplog.begin_import_rollback_with_version(arena, before);
  auto applied = apply_decoded_changes_to_oplog(oplog, std::move(changes));
  if (applied.ok()) out.dropped = applied->status.dropped;
  if (!applied.ok()) {
    if (out.checkpoint_opened) {
      oplog.rollback_import(state);
    } else {
      oplog.rollback_arena(arena, state);
    }
    return fail(applied.error());
  }
  if (out.checkpoint_opened && oplog.dag().vv() != *before) {
    auto valid = oplog.validate_movable_list_elem_refs_in_import_scope();
    if (!valid.ok()) {
      oplog.rollback_import(state);
      return fail(valid.error());
    }
  }
  oplog.commit_import_rollback();
  out.ok = true;
  return out;
}

std::vector<IdSpan> nodes(const OpLog& oplog) {
  std::vector<IdSpan> out;
  for (const AppDagNode& n : oplog.dag().loaded_nodes())
    out.push_back(IdSpan{n->peer, {n->cnt, n->end()}});
  return out;
}

const char kNotInHistory[] =
    "Movable list op 0@8 targets element L0@7, which is not in the list's causal history";

struct ImportScopeTest : ::testing::Test {
  SharedArena arena;
  Configure config;
  OpLog oplog{arena, config};
};

TEST_F(ImportScopeTest, AFailedImportIntoAnEmptyDocumentLeavesItEmpty) {
  Outcome r = import_batch(oplog, {element_insert(), concurrent_move()});
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.checkpoint_opened);
  EXPECT_EQ(r.error, kNotInHistory);
  EXPECT_TRUE(oplog.dag().vv().empty());
  EXPECT_TRUE(oplog.dag().frontiers().empty());
  EXPECT_TRUE(nodes(oplog).empty());
  EXPECT_TRUE(stored_spans(oplog).empty());
  EXPECT_EQ(oplog.visible_op_count()->load(), 0);
  EXPECT_FALSE(oplog.import_rollback().has_value());
}

TEST_F(ImportScopeTest, AFailedImportPutsHistoryAndParkedChangesBack) {
  // A0..4 in one node, B0 parked on A7 with one change waiting.
  ASSERT_TRUE(import_batch(oplog, {map_change({kA, 0}, 0, {}, 5)}).ok);
  ASSERT_TRUE(import_batch(oplog, {map_change({kB, 0}, 8, {{kA, 7}}, 1)}).ok);
  const VersionVector vv = oplog.dag().vv();
  const Frontiers frontiers = oplog.dag().frontiers();
  const std::vector<IdSpan> old_nodes = nodes(oplog);
  const std::vector<IdSpan> old_store = stored_spans(oplog);
  const auto old_parked = parked_ids(oplog);
  ASSERT_EQ(old_nodes, (std::vector<IdSpan>{{kA, {0, 5}}}));

  // The batch extends A, splits A's node (B1 depends on A2), adds to B0's slot, and fails on Y's
  // move of an element it never saw.
  Outcome r = import_batch(
      oplog, {map_change({kA, 5}, 5, {{kA, 4}}, 2), map_change({kC, 0}, 3, {{kA, 2}}, 1),
              map_change({kB, 1}, 9, {{kA, 7}}, 1), element_insert(), concurrent_move()});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, kNotInHistory);
  EXPECT_EQ(oplog.dag().vv(), vv);
  EXPECT_EQ(oplog.dag().frontiers(), frontiers);
  EXPECT_EQ(nodes(oplog), old_nodes);
  EXPECT_EQ(stored_spans(oplog), old_store);
  EXPECT_EQ(parked_ids(oplog), old_parked);
  EXPECT_EQ(oplog.visible_op_count()->load(), 5);
  EXPECT_FALSE(oplog.import_rollback().has_value());

  // Nothing is open any more: a second rollback changes nothing.
  DocState state{oplog.arena(), oplog.configure(), std::make_shared<std::atomic<PeerID>>(0), {}};
  oplog.rollback_import(state);
  EXPECT_EQ(oplog.dag().vv(), vv);
  EXPECT_EQ(nodes(oplog), old_nodes);
  EXPECT_EQ(parked_ids(oplog), old_parked);

  // Without the bad move the batch lands whole: A's node grows and is split at A2.
  Outcome ok = import_batch(oplog, {map_change({kA, 5}, 5, {{kA, 4}}, 2),
                                    map_change({kC, 0}, 3, {{kA, 2}}, 1), element_insert()});
  EXPECT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(oplog.dag().vv(), (VersionVector{{kA, 7}, {kC, 1}, {kX, 1}}));
  EXPECT_EQ(nodes(oplog),
            (std::vector<IdSpan>{{kA, {0, 3}}, {kA, {3, 7}}, {kC, {0, 1}}, {kX, {0, 1}}}));
}

TEST_F(ImportScopeTest, AFailedImportParksWhatItReleasedAgain) {
  ASSERT_TRUE(import_batch(oplog, {map_change({kA, 0}, 0, {}, 5)}).ok);
  ASSERT_TRUE(import_batch(oplog, {map_change({kB, 0}, 8, {{kA, 7}}, 1)}).ok);
  ASSERT_TRUE(import_batch(oplog, {map_change({kB, 1}, 9, {{kB, 0}}, 1)}).ok);
  const auto old_parked = parked_ids(oplog);
  ASSERT_EQ(old_parked.size(), 2u);

  // A5..7 releases B0, which releases B1; then Y's move fails the whole import.
  Outcome r = import_batch(
      oplog, {map_change({kA, 5}, 5, {{kA, 4}}, 3), element_insert(), concurrent_move()});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, kNotInHistory);
  EXPECT_EQ(oplog.dag().vv(), (VersionVector{{kA, 5}}));
  EXPECT_EQ(parked_ids(oplog), old_parked);
  EXPECT_EQ(oplog.visible_op_count()->load(), 5);
}

TEST_F(ImportScopeTest, AnInvalidParkedChangeIsDroppedAndItsDependencyLands) {
  constexpr PeerID kZ = 9;
  // Y0 waits for Z0 and sets X0's element, which nothing in its history created.
  Change set_without_seeing = change_with_ops(
      {kY, 0}, 1, {{kZ, 0}},
      {Op{0, movable_list(), InnerListOp::Set{IdLp{kX, 0}, QuomValue(int64_t{5})}}});
  ASSERT_TRUE(import_batch(oplog, {element_insert()}).ok);
  ASSERT_TRUE(import_batch(oplog, {std::move(set_without_seeing)}).ok);
  ASSERT_EQ(parked_ids(oplog).size(), 1u);

  Outcome r = import_batch(oplog, {map_change({kZ, 0}, 0, {}, 1)});
  EXPECT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.dropped.size(), 1u);
  EXPECT_EQ(r.dropped[0].span, (IdSpan{kY, {0, 1}}));
  EXPECT_EQ(r.dropped[0].error, QuomError(QuomError::DecodeError{kNotInHistory}));
  EXPECT_EQ(oplog.dag().vv(), (VersionVector{{kX, 1}, {kZ, 1}}));
  EXPECT_TRUE(parked_ids(oplog).empty());
  // Nothing is left that could fail the next import.
  EXPECT_TRUE(import_batch(oplog, {map_change({kA, 0}, 0, {}, 1)}).ok);
}

TEST_F(ImportScopeTest, AValidParkedMoveLandsWithItsDependency) {
  constexpr PeerID kZ = 9;
  // Y0 moves X0's element after Z0, which saw X0.
  ASSERT_TRUE(import_batch(oplog, {element_insert()}).ok);
  ASSERT_TRUE(
      import_batch(oplog,
                   {change_with_ops({kY, 0}, 2, {{kZ, 0}},
                                    {Op{0, movable_list(), InnerListOp::Move{0, IdLp{kX, 0}, 0}}})})
          .ok);
  Outcome r = import_batch(oplog, {map_change({kZ, 0}, 1, {{kX, 0}}, 1)});
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.dropped.empty());
  EXPECT_EQ(oplog.dag().vv(), (VersionVector{{kX, 1}, {kY, 1}, {kZ, 1}}));
}

TEST_F(ImportScopeTest, AParkedChangeIsTimedByItsDependencies) {
  // A2..3 says Lamport 100 but follows A1, which comes later at Lamport 1.
  ASSERT_TRUE(import_batch(oplog, {map_change({kA, 2}, 100, {{kA, 1}}, 2)}).ok);
  Outcome r = import_batch(oplog, {map_change({kA, 0}, 0, {}, 2)});
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(oplog.dag().vv(), (VersionVector{{kA, 4}}));
  EXPECT_THAT(oplog.dag().try_get_lamport({kA, 3}), IsOkAndHolds(std::optional<Lamport>(3)));
  EXPECT_EQ(nodes(oplog), (std::vector<IdSpan>{{kA, {0, 4}}}));
}

TEST_F(ImportScopeTest, AChangeThatDidNotSeeThePeersOpBeforeItIsRefused) {
  const std::string skips_a1 =
      "Invalid change 2@1: its deps do not include 1@1, the op before it of its peer";
  struct Case {
    const char* name;
    std::vector<std::vector<Change>> before;  // imports that land first
    std::vector<Change> batch;
  };
  const std::vector<Case> cases = {
      {"deps on an older op of the peer",
       {{map_change({kA, 0}, 0, {}, 2)}},
       {map_change({kA, 2}, 1, {{kA, 0}}, 2)}},
      {"no deps at all", {{map_change({kA, 0}, 0, {}, 2)}}, {map_change({kA, 2}, 0, {}, 2)}},
      {"deps on another peer that never saw it",
       {{map_change({kA, 0}, 0, {}, 2)}, {map_change({kB, 0}, 0, {}, 1)}},
       {map_change({kA, 2}, 1, {{kB, 0}}, 2)}},
      // Checked once the first change of the batch landed: the checkpoint puts it back.
      {"its peer's earlier change in the same batch",
       {},
       {map_change({kA, 0}, 0, {}, 2), map_change({kA, 2}, 1, {{kA, 0}}, 2)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SharedArena case_arena;
    OpLog log(case_arena, config);
    for (const std::vector<Change>& b : c.before) ASSERT_TRUE(import_batch(log, b).ok);
    const VersionVector vv = log.dag().vv();
    const std::vector<IdSpan> old_nodes = nodes(log);
    Outcome r = import_batch(log, c.batch);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, skips_a1);
    EXPECT_EQ(log.dag().vv(), vv);
    EXPECT_EQ(nodes(log), old_nodes);
    EXPECT_TRUE(parked_ids(log).empty());
  }
}

TEST_F(ImportScopeTest, AChangeMaySeeThePeersOpBeforeItThroughAnotherPeer) {
  // A2 depends on B0 alone, which saw A1.
  ASSERT_TRUE(import_batch(oplog, {map_change({kA, 0}, 0, {}, 2)}).ok);
  ASSERT_TRUE(import_batch(oplog, {map_change({kB, 0}, 2, {{kA, 1}}, 1)}).ok);
  Outcome r = import_batch(oplog, {map_change({kA, 2}, 3, {{kB, 0}}, 1)});
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(oplog.dag().vv(), (VersionVector{{kA, 3}, {kB, 1}}));
}

TEST_F(ImportScopeTest, AParkedChangeThatDidNotSeeThePeersOpBeforeItIsDropped) {
  // A2..3 names A0 alone; it waits for A1, and once A0..1 lands it is dropped, not inserted.
  ASSERT_TRUE(import_batch(oplog, {map_change({kA, 2}, 100, {{kA, 0}}, 2)}).ok);
  ASSERT_EQ(parked_ids(oplog).size(), 1u);
  Outcome r = import_batch(oplog, {map_change({kA, 0}, 0, {}, 2)});
  EXPECT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.dropped.size(), 1u);
  EXPECT_EQ(r.dropped[0].span, (IdSpan{kA, {2, 4}}));
  EXPECT_EQ(r.dropped[0].error,
            QuomError(QuomError::DecodeError{
                "Invalid change 2@1: its deps do not include 1@1, the op before it of its peer"}));
  EXPECT_EQ(oplog.dag().vv(), (VersionVector{{kA, 2}}));
  EXPECT_TRUE(parked_ids(oplog).empty());
  // The peer's real next change still lands.
  EXPECT_TRUE(import_batch(oplog, {map_change({kA, 2}, 2, {{kA, 1}}, 1)}).ok);
}

TEST_F(ImportScopeTest, TheCheckpointOpensOnlyWhenTheImportCanFailHalfWay) {
  Outcome maps = import_batch(oplog, {map_change({kA, 0}, 0, {}, 2)});
  EXPECT_TRUE(maps.ok);
  EXPECT_FALSE(maps.checkpoint_opened);
  Outcome list = import_batch(oplog, {element_insert()});
  EXPECT_TRUE(list.ok);
  EXPECT_TRUE(list.checkpoint_opened);
  EXPECT_FALSE(oplog.import_rollback().has_value());
}

}  // namespace import_scope_test_local
}  // namespace
}  // namespace quom
