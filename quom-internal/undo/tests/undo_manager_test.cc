#include "quom-internal/undo/undo_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/testing/result_matchers.h"
#include "quom-internal/quom/tests/checkout_test_util.h"
#include "quom-internal/undo/tests/undo_manager_test_util.h"
#include "quom-internal/undo/tests/undo_test_util.h"

namespace quom {
namespace {
namespace undo_manager_test_local {

using namespace undo_manager_test;
using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using ::testing::ElementsAre;
constexpr PeerID kA = 1;
constexpr PeerID kB = 2;

Result<bool, QuomError> ok_true = true;
Result<bool, QuomError> ok_false = false;

// A replica with a manager on a clock the test moves (1 ms per read unless set).
struct Fixture {
  FixedPeerIds peers{{kA, kB}};
  QuomDoc a = replica();
  std::unique_ptr<UndoManager> undo;
  std::shared_ptr<std::atomic<int64_t>> now = std::make_shared<std::atomic<int64_t>>(1000);
  Fixture() {
    undo = std::make_unique<UndoManager>(a);
    undo->set_clock([now = now] { return now->fetch_add(1); });
  }
  void step(uint64_t pos, std::string_view s) {
    type(a, pos, s);
    commit(a);
  }
};

TEST(UndoManager, TwoReplicasUndoAndRedoOverARemoteEdit) {
  FixedPeerIds peers({kA, kB});
  QuomDoc a = replica();
  QuomDoc b = replica();
  UndoManager undo(a);
  LocalOrigins origins(a);
  type(a, 0, "hello");
  commit(a);
  sync_both(a, b);
  type(b, 5, " world");
  commit(b);
  import_ok(a, updates_for(b, a));
  ASSERT_EQ(content(a), "hello world");

  EXPECT_EQ(undo.undo(), ok_true);
  EXPECT_EQ(content(a), " world");
  EXPECT_TRUE(undo.can_redo());
  EXPECT_EQ(undo.redo(), ok_true);
  EXPECT_EQ(content(a), "hello world");
  EXPECT_THAT(origins.origins, ElementsAre("", "undo", "undo"));
  EXPECT_TRUE(undo.can_undo());
  EXPECT_FALSE(undo.can_redo());

  import_ok(b, updates_for(a, b));
  EXPECT_EQ(content(b), "hello world");
  EXPECT_EQ(a.oplog_vv(), b.oplog_vv());
  // Undoing the redo again, and B's copy follows.
  EXPECT_EQ(undo.undo(), ok_true);
  import_ok(b, updates_for(a, b));
  EXPECT_EQ(content(a), " world");
  EXPECT_EQ(content(b), " world");
}

TEST(UndoManager, UndoCommitsPendingEditsAsAStepAndRevertsExactlyThem) {
  Fixture f;
  f.step(0, "a");
  EXPECT_EQ(f.undo->undo(), ok_true);
  EXPECT_EQ(f.undo->redo_size(), 1u);
  type(f.a, 0, "bc");  // pending
  EXPECT_EQ(f.undo->undo(), ok_true);
  EXPECT_EQ(content(f.a), "");
  // The recording of the pending edits cleared the redo of "a"; only their revert is there.
  EXPECT_EQ(f.undo->redo_size(), 1u);
  EXPECT_EQ(f.undo->redo(), ok_true);
  EXPECT_EQ(content(f.a), "bc");
  EXPECT_EQ(f.undo->redo(), ok_false);
}

TEST(UndoManager, FalseResultsChangeNothing) {
  Fixture f;
  // Empty stack, nothing pending.
  EXPECT_EQ(f.undo->undo(), ok_false);
  EXPECT_EQ(f.undo->redo(), ok_false);
  EXPECT_FALSE(f.undo->can_undo());

  // Paused: nothing committed, while can_undo still reads the stack.
  f.step(0, "a");
  f.undo->pause();
  type(f.a, 1, "b");
  const VersionVector vv = f.a.oplog_vv();
  EXPECT_EQ(f.undo->undo(), ok_false);
  EXPECT_EQ(f.a.oplog_vv(), vv);
  EXPECT_TRUE(f.undo->can_undo());
  EXPECT_EQ(f.undo->undo_size(), 1u);
  f.undo->resume();
  commit(f.a);
}

TEST(UndoManager, AStepWhoseRevertChangesNothingIsConsumed) {
  FixedPeerIds peers({kA, kB});
  QuomDoc a = replica();
  QuomDoc b = replica();
  UndoManager undo(a);
  type(a, 0, "x");
  commit(a);
  type(a, 1, "abc");
  commit(a);
  sync_both(a, b);
  erase(b, 1, 3);
  commit(b);
  import_ok(a, updates_for(b, a));
  ASSERT_EQ(content(a), "x");
  ASSERT_EQ(undo.undo_size(), 2u);
  const VersionVector vv = a.oplog_vv();
  EXPECT_EQ(undo.undo(), ok_false);
  EXPECT_EQ(a.oplog_vv(), vv);
  EXPECT_EQ(undo.undo_size(), 1u);
  EXPECT_FALSE(undo.can_redo());
  EXPECT_EQ(undo.undo(), ok_true);
  EXPECT_EQ(content(a), "");
}

TEST(UndoManager, StepsAndTheClock) {
  struct Case {
    const char* name;
    int64_t second_time;  // the first commit is recorded at 1000
    size_t steps;
  };
  for (const Case& c : {Case{"same millisecond", 1000, 2}, Case{"later", 1500, 2},
                        Case{"clock went back", 999, 1}}) {
    SCOPED_TRACE(c.name);
    FixedPeerIds peers({kA});
    QuomDoc a = replica();
    UndoManager undo(a);
    int64_t now = 1000;
    undo.set_clock([&] { return now; });
    type(a, 0, "a");
    commit(a);
    now = c.second_time;
    type(a, 1, "b");
    commit(a);
    EXPECT_EQ(undo.undo_size(), c.steps);
    EXPECT_EQ(undo.undo(), ok_true);
    EXPECT_EQ(content(a), c.steps == 2 ? "a" : "");
  }
}

TEST(UndoManager, TheStepLimitDropsTheOldest) {
  Fixture f;
  f.undo->set_max_undo_steps(100);
  for (int i = 0; i < 101; ++i) f.step(i, "x");
  EXPECT_EQ(f.undo->undo_size(), 100u);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(f.undo->undo(), ok_true);
  EXPECT_EQ(content(f.a), "x");
  EXPECT_EQ(f.undo->undo(), ok_false);
  EXPECT_EQ(f.undo->redo_size(), 100u);
  // A lower limit drops nothing until the next step, and the redo stack is never trimmed.
  f.undo->set_max_undo_steps(2);
  EXPECT_EQ(f.undo->redo(), ok_true);
  EXPECT_EQ(f.undo->redo(), ok_true);
  EXPECT_EQ(f.undo->redo(), ok_true);
  EXPECT_EQ(f.undo->undo_size(), 3u);
  f.step(0, "y");
  EXPECT_EQ(f.undo->undo_size(), 2u);
}

TEST(UndoManager, WhatClearsTheRedoStack) {
  FixedPeerIds peers({kA, kB});
  QuomDoc a = replica();
  QuomDoc b = replica();
  UndoManager undo(a);
  int64_t now = 1000;
  undo.set_clock([&] { return now; });
  type(a, 0, "ab");
  commit(a);
  type(a, 2, "cd");
  commit(a);
  ASSERT_EQ(undo.undo(), ok_true);
  ASSERT_EQ(undo.redo_size(), 1u);
  // An import and a paused commit keep it.
  sync_both(a, b);
  type(b, 0, "R");
  commit(b);
  import_ok(a, updates_for(b, a));
  undo.pause();
  type(a, 0, "P");
  commit(a);
  undo.resume();
  EXPECT_EQ(undo.redo_size(), 1u);
  EXPECT_EQ(undo.redo(), ok_true);
  EXPECT_EQ(content(a), "PRabcd");
  ASSERT_EQ(undo.undo(), ok_true);
  // A new step clears it, and so does one that merges (the clock went back).
  now = 900;
  type(a, 0, "m");
  commit(a);
  EXPECT_EQ(undo.redo_size(), 0u);
}

TEST(UndoManager, PausedCommitsAreFoldedInLikeRemoteOnes) {
  Fixture f;
  f.step(0, "ab");
  f.undo->pause();
  f.step(1, "P");
  f.undo->resume();
  EXPECT_EQ(f.undo->undo_size(), 1u);
  EXPECT_EQ(f.undo->undo(), ok_true);
  EXPECT_EQ(content(f.a), "P");
  EXPECT_EQ(f.undo->undo(), ok_false);
}

// Undoing a move in a movable list makes the moved item's children anew, and so does each redo
// and undo after it; an older step that changed such a child still reaches the one that lives.
TEST(UndoManager, AnOlderStepReachesTheChildOfAnItemMovedAndBackAgain) {
  Fixture f;
  const MovableListHandler list = *f.a.try_get_movable_list("list");
  const MapHandler first =
      *list.insert_container(0, Handler(MapHandler::new_detached())).value().get_if<MapHandler>();
  ASSERT_THAT(first.insert("name", QuomValue("first")), IsOk());
  const MapHandler second =
      *list.insert_container(1, Handler(MapHandler::new_detached())).value().get_if<MapHandler>();
  const MapHandler cells = *second.insert_container("cells", Handler(MapHandler::new_detached()))
                                .value()
                                .get_if<MapHandler>();
  ASSERT_THAT(cells.insert("k", QuomValue("v1")), IsOk());
  commit(f.a);
  f.undo = std::make_unique<UndoManager>(f.a);
  // The "k" of the live "cells", read through the list.
  auto k_now = [&]() -> std::string {
    for (size_t i = 0; i < list.len(); ++i) {
      const std::optional<ValueOrHandler> item = list.get_(i);
      const std::optional<ValueOrHandler> child =
          item->as_handler()->get_if<MapHandler>()->get_("cells");
      if (!child) continue;
      const std::optional<QuomValue> k = child->as_handler()->get_if<MapHandler>()->get("k");
      return k ? std::string(k->get_if<QuomStringValue>()->get()) : "none";
    }
    return "no cells";
  };
  ASSERT_THAT(cells.insert("k", QuomValue("v2")), IsOk());
  commit(f.a);
  ASSERT_THAT(list.mov(1, 0), IsOk());
  commit(f.a);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(f.undo->undo(), ok_true);
    EXPECT_EQ(f.undo->redo(), ok_true);
  }
  EXPECT_EQ(f.undo->undo(), ok_true);
  EXPECT_EQ(k_now(), "v2");
  EXPECT_EQ(f.undo->undo(), ok_true);
  EXPECT_EQ(k_now(), "v1");
  EXPECT_EQ(f.undo->redo(), ok_true);
  EXPECT_EQ(k_now(), "v2");
}

TEST(UndoManager, AfterACheckoutTheFirstLocalCommitIsNotUndoable) {
  Fixture f;
  f.step(0, "a");
  const Frontiers latest = checkout_test::latest(f.a);
  ASSERT_THAT(
      checkout_test::with_slot(f.a,
                               [&]() -> Result<void, QuomError> {
                                 QUOM_TRY(f.a._checkout_without_emitting(Frontiers(), false));
                                 QUOM_TRY(f.a._checkout_without_emitting(latest, false));
                                 f.a.inner()->detached.store(false);
                                 return {};
                               }),
      IsOk());
  f.a.emit_events();
  EXPECT_EQ(f.undo->undo_size(), 0u);
  f.step(1, "b");
  EXPECT_EQ(f.undo->undo_size(), 0u);
  f.step(2, "c");
  EXPECT_EQ(f.undo->undo_size(), 1u);
  EXPECT_EQ(f.undo->undo(), ok_true);
  EXPECT_EQ(content(f.a), "ab");
}

TEST(UndoManager, ARefusedRevertDropsTheStepAndRebasesTheOlderOnes) {
  SeamReset reset;
  Fixture f;
  f.step(0, "ab");
  f.step(2, "cd");
  f.step(0, "XY");
  ASSERT_EQ(content(f.a), "XYabcd");
  int calls = 0;
  undo::executor_seams().precheck = [&](const DiffBatch&) -> std::optional<QuomError> {
    if (calls++ == 0) return QuomError::ArgErr{"refused"};
    return std::nullopt;
  };
  EXPECT_THAT(f.undo->undo(), IsErr(QuomError::ArgErr{"refused"}));
  EXPECT_EQ(content(f.a), "XYabcd");
  EXPECT_EQ(f.undo->undo_size(), 2u);
  EXPECT_FALSE(f.undo->can_redo());
  // The next undo reverts "cd", found after the kept "XY".
  EXPECT_EQ(f.undo->undo(), ok_true);
  EXPECT_EQ(content(f.a), "XYab");
  EXPECT_EQ(f.undo->undo(), ok_true);
  EXPECT_EQ(content(f.a), "XY");
}

TEST(UndoManager, AnyOtherFailureKeepsTheStepForARetry) {
  SeamReset reset;
  FixedPeerIds peers({kA, kB});
  QuomDoc a = replica();
  QuomDoc b = replica();
  UndoManager undo(a);
  type(a, 0, "abc");
  commit(a);
  sync_both(a, b);
  type(b, 0, "R");
  commit(b);
  import_ok(a, updates_for(b, a));
  std::vector<DiffBatch> remotes;
  undo::revert_application().apply_diff =
      [&](DiffBatch batch, bool, const QuomDoc&, ContainerRemap&, undo::movable_list::PlanMap&,
          undo::movable_list::ElementRemap&) -> Result<void, QuomError> {
    remotes.push_back(std::move(batch));
    return err(QuomError::NotFoundError{"failed on purpose"});
  };
  EXPECT_THAT(undo.undo(), IsErr(QuomError::NotFoundError{"failed on purpose"}));
  EXPECT_THAT(undo.undo(), IsErr(QuomError::NotFoundError{"failed on purpose"}));
  EXPECT_EQ(undo.undo_size(), 1u);
  EXPECT_FALSE(undo.can_redo());
  ASSERT_EQ(remotes.size(), 2u);
  // The same step over the same remote batch: the same reverting batch both times.
  const ContainerID t = ContainerID::new_root("t", ContainerType::Text);
  EXPECT_EQ(testing::applied(remotes[0].diffs.at(t), "Rabc"), "R");
  EXPECT_EQ(testing::applied(remotes[1].diffs.at(t), "Rabc"), "R");
  undo::revert_application() = undo::default_revert_application();
  EXPECT_EQ(undo.undo(), ok_true);
  EXPECT_EQ(content(a), "R");
}

TEST(UndoManager, CommitsWithoutOwnOperationsRecordNothing) {
  Fixture f;
  f.step(0, "a");
  commit(f.a);  // empty
  EXPECT_EQ(f.undo->undo_size(), 1u);
  // A new peer id clears the stacks; the new peer's commits are recorded.
  f.a.renew_peer_id();
  EXPECT_EQ(f.undo->undo_size(), 0u);
  f.step(1, "b");
  EXPECT_EQ(f.undo->undo_size(), 1u);
  EXPECT_EQ(f.undo->undo(), ok_true);
  EXPECT_EQ(content(f.a), "a");
}

TEST(UndoManager, AnUndoFromAnOldVersionWithDetachedEditingStaysOffThePeersLaterHistory) {
  FixedPeerIds peers({kA, kB});
  QuomDoc a = replica();
  QuomDoc b = replica();
  a.set_detached_editing(true);
  UndoManager undo(a);
  int64_t now = 1000;
  undo.set_clock([&] { return now++; });
  type(a, 0, "ab");
  commit(a);
  type(a, 2, "cd");
  commit(a);
  // A checkout to the old version that keeps A's peer; a transaction opened there would put
  // A's new operations beside its own later ones (ConcurrentOpsWithSamePeerID).
  {
    auto [pending, slot] = a.commit_internal(CommitOptions{}, true);
    ASSERT_THAT(a._checkout_without_emitting(Frontiers(ID{kA, 1}), false), IsOk());
  }
  a.drop_pending_events();
  ASSERT_TRUE(a.is_detached());
  ASSERT_EQ(content(a), "ab");
  const PeerID peer = a.peer_id();
  const Result<bool, QuomError> r = undo.undo();
  EXPECT_EQ(r, ok_true);
  EXPECT_FALSE(a.is_detached());
  EXPECT_EQ(content(a), "ab");
  type(a, 0, "!");
  commit(a);
  import_ok(b, exported(a, ExportMode::Snapshot{}));
  EXPECT_EQ(content(b), content(a));
  EXPECT_EQ(a.oplog_vv(), b.oplog_vv());
  EXPECT_EQ(a.peer_id(), peer);
}

TEST(UndoManager, AnUndoHoldsOffOtherThreads) {
  SeamReset reset;
  FixedPeerIds peers({kA, kB});
  QuomDoc a = replica();
  QuomDoc b = replica();
  UndoManager undo(a);
  type(a, 0, "abc");
  commit(a);
  sync_both(a, b);
  type(b, 0, "R");
  commit(b);
  const Bytes blob = updates_for(b, a);
  std::atomic<bool> in_revert{false};
  std::atomic<bool> imported{false};
  std::atomic<bool> imported_during_revert{false};
  std::thread other;
  undo::executor_seams().precheck = [&](const DiffBatch&) -> std::optional<QuomError> {
    if (in_revert.exchange(true)) return std::nullopt;
    other = std::thread([&] {
      import_ok(a, blob);
      imported = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    imported_during_revert = imported.load();
    return std::nullopt;
  };
  EXPECT_EQ(undo.undo(), ok_true);
  other.join();
  EXPECT_FALSE(imported_during_revert);
  EXPECT_EQ(content(a), "R");
  // The import came after the revert, so the stacks hold only the revert's redo.
  EXPECT_EQ(undo.redo(), ok_true);
  EXPECT_THAT(content(a), ::testing::AnyOf("abcR", "Rabc"));
}

TEST(UndoManager, ImportsAndUndosOnTwoThreadsConverge) {
  FixedPeerIds peers({kA, kB});
  QuomDoc a = replica();
  QuomDoc b = replica();
  UndoManager undo(a);
  for (int i = 0; i < 20; ++i) {
    type(a, 0, "a");
    commit(a);
  }
  sync_both(a, b);
  std::vector<Bytes> blobs;
  for (int i = 0; i < 30; ++i) {
    const VersionVector before = b.oplog_vv();
    type(b, 0, "b");
    commit(b);
    blobs.push_back(exported(b, ExportMode::Updates{before}));
  }
  std::thread importer([&] {
    for (const Bytes& blob : blobs) import_ok(a, blob);
  });
  std::vector<Result<bool, QuomError>> results;
  for (int i = 0; i < 30; ++i) results.push_back(i % 3 == 2 ? undo.redo() : undo.undo());
  importer.join();
  for (const auto& r : results) EXPECT_THAT(r, IsOk());
  import_ok(b, updates_for(a, b));
  import_ok(a, updates_for(b, a));
  EXPECT_EQ(content(a), content(b));
  EXPECT_EQ(a.oplog_vv(), b.oplog_vv());
}

}  // namespace undo_manager_test_local
}  // namespace
}  // namespace quom
