#include "quom-internal/undo/executor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/dag/app_dag.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/quom/tests/checkout_test_util.h"
#include "quom-internal/undo/apply_revert.h"
#include "quom-internal/undo/tests/undo_manager_test_util.h"
#include "quom-internal/undo/tests/undo_test_util.h"

namespace quom {
namespace {
namespace executor_test_local {

using namespace undo_manager_test;
using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
constexpr PeerID kA = 1;
constexpr PeerID kB = 2;

std::vector<undo::movable_list::Piece> pieces_of(const QuomDoc& doc, IdSpan span) {
  return undo::split_into_pieces(doc.inner()->oplog->lock()->dag(), span);
}

// A's counters 0..1 ("ab"), B's "X" in front, then A's counter 2 ("c") after it: A's span
// [0, 3) lies in two causal-graph nodes.
struct TwoNodes {
  FixedPeerIds peers{{kA, kB}};
  QuomDoc a = replica();
  QuomDoc b = replica();
  TwoNodes() {
    type(a, 0, "ab");
    commit(a);
    sync_both(a, b);
    type(b, 0, "X");
    commit(b);
    sync_both(a, b);
    type(a, 3, "c");
    commit(a);
  }
};

TEST(RevertPieces, FollowTheCausalGraph) {
  TwoNodes t;
  ASSERT_EQ(content(t.a), "Xabc");
  struct Case {
    CounterSpan span;
    std::vector<std::pair<CounterSpan, Frontiers>> want;
  };
  const std::vector<Case> cases = {
      // Starting at a node's first counter: the node's deps.
      {{0, 2}, {{{0, 2}, Frontiers()}}},
      // Starting in the middle: the previous own id.
      {{1, 2}, {{{1, 2}, Frontiers(ID{kA, 0})}}},
      // Crossing two nodes: two pieces, the second after B's change.
      {{0, 3}, {{{0, 2}, Frontiers()}, {{2, 3}, Frontiers(ID{kB, 0})}}},
      // Reversed: the same operations.
      {{2, -1}, {{{0, 2}, Frontiers()}, {{2, 3}, Frontiers(ID{kB, 0})}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.span.start << ".." << c.span.end);
    auto got = pieces_of(t.a, IdSpan{kA, c.span});
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].span, (IdSpan{kA, c.want[i].first}));
      EXPECT_EQ(got[i].deps, c.want[i].second);
    }
  }
}

TEST(RevertPieces, SpanCountersAndLastId) {
  EXPECT_EQ(undo::covered_counters(IdSpan{kA, {3, 7}}), (CounterSpan{3, 7}));
  EXPECT_EQ(undo::span_last_id(IdSpan{kA, {3, 7}}), (ID{kA, 6}));
  EXPECT_EQ(undo::covered_counters(IdSpan{kA, {6, 2}}), (CounterSpan{3, 7}));
  EXPECT_EQ(undo::span_last_id(IdSpan{kA, {6, 2}}), (ID{kA, 6}));
}

TEST(Revert, TwoPiecesRestoreTheContentBeforeTheSpan) {
  for (CounterSpan span : {CounterSpan{0, 3}, CounterSpan{2, -1}}) {
    TwoNodes t;
    Reverted r = revert(t.a, IdSpan{kA, span});
    ASSERT_THAT(r.result, IsOk());
    EXPECT_EQ(content(t.a), "X");
    ASSERT_EQ(r.callbacks.size(), 1u);
    EXPECT_FALSE(t.a.is_detached());
    EXPECT_EQ(checkout_test::state_version(t.a), checkout_test::latest(t.a));
    import_ok(t.b, updates_for(t.a, t.b));
    EXPECT_EQ(content(t.b), "X");
  }
}

TEST(Revert, SpanPartlyOutsideTheHistoryCommitsPendingEditsFirst) {
  FixedPeerIds peers({kA});
  QuomDoc a = replica();
  type(a, 0, "ab");
  commit(a);
  type(a, 2, "c");  // pending
  for (CounterSpan span : {CounterSpan{0, 10}, CounterSpan{9, 0}, CounterSpan{-5, -1}}) {
    Reverted r = revert(a, IdSpan{kA, span});
    const ID last = undo::span_last_id(IdSpan{kA, span});
    EXPECT_THAT(r.result, IsErr(QuomError::UndoInvalidIdSpan{last}));
  }
  EXPECT_EQ(a.oplog_vv().get(kA), 3);
  EXPECT_EQ(content(a), "abc");
  type(a, 3, "d");  // a transaction is open again
  commit(a);
  EXPECT_EQ(a.oplog_vv().get(kA), 4);
  EXPECT_THAT(revert(a, IdSpan{kA, {0, 1}}, {}).result, IsOk());
}

TEST(Revert, CarriesTheInverseOverTheRemoteBatchAndReportsItBeforeThat) {
  FixedPeerIds peers({kA, kB});
  QuomDoc a = replica();
  QuomDoc b = replica();
  RemoteBatch remote(a);
  type(a, 0, "hello");
  commit(a);
  sync_both(a, b);
  type(b, 0, "XX");
  type(b, 7, "YY");
  commit(b);
  import_ok(a, updates_for(b, a));
  ASSERT_EQ(content(a), "XXhelloYY");
  Reverted r = revert(a, IdSpan{kA, {0, 5}}, remote.batch());
  ASSERT_THAT(r.result, IsOk());
  EXPECT_EQ(content(a), "XXYY");
  ASSERT_EQ(r.callbacks.size(), 1u);
  const ContainerID t = ContainerID::new_root("t", ContainerType::Text);
  ASSERT_TRUE(r.callbacks[0].diffs.contains(t));
  // The inverse as it stood right after the span, not shifted by the remote insert.
  EXPECT_EQ(testing::applied(r.callbacks[0].diffs.at(t), "hello"), "");
  EXPECT_EQ(testing::applied(r.callbacks[0].diffs.at(t), "helloZZ"), "ZZ");
  EXPECT_FALSE(r.forward.has_value());
}

TEST(Revert, RefusalLeavesTheForwardDiffAndAppliesNothing) {
  SeamReset reset;
  TwoNodes t;
  undo::executor_seams().precheck = [](const DiffBatch&) -> std::optional<QuomError> {
    return QuomError::ArgErr{"refused"};
  };
  ContainerRemap containers{{ContainerID::new_root("x", ContainerType::Map),
                             ContainerID::new_root("y", ContainerType::Map)}};
  const ContainerRemap containers_before = containers;
  undo::movable_list::ElementRemap elements{{CompactIdLp{1, 2}, CompactIdLp{3, 4}}};
  const auto elements_before = elements;
  const VersionVector vv = t.a.oplog_vv();
  Reverted r = revert(t.a, IdSpan{kA, {0, 3}}, {}, containers, elements);
  EXPECT_THAT(r.result, IsErr(QuomError::ArgErr{"refused"}));
  EXPECT_TRUE(r.callbacks.empty());
  EXPECT_EQ(t.a.oplog_vv(), vv);
  EXPECT_EQ(content(t.a), "Xabc");
  EXPECT_EQ(containers, containers_before);
  EXPECT_EQ(elements, elements_before);
  EXPECT_FALSE(t.a.is_detached());
  // Both pieces' forward diffs, composed: "ab" inserted, then "c" after the remote "X".
  ASSERT_TRUE(r.forward.has_value());
  const ContainerID id = ContainerID::new_root("t", ContainerType::Text);
  ASSERT_EQ(r.forward->order, std::vector<ContainerID>{id});
  EXPECT_EQ(testing::applied(r.forward->diffs.at(id), "X"), "abXc");
  type(t.a, 0, "!");  // an ordinary transaction is open
  commit(t.a);
  EXPECT_EQ(content(t.a), "!Xabc");
}

TEST(Revert, FailedApplicationIsRolledBackAndRestoresBothTables) {
  SeamReset reset;
  FixedPeerIds peers({kA});
  QuomDoc a = replica();
  type(a, 0, "abc");
  commit(a);
  type(a, 3, "def");
  commit(a);
  const ContainerID x = ContainerID::new_root("x", ContainerType::Map);
  ContainerRemap containers{{x, ContainerID::new_root("y", ContainerType::Map)}};
  const ContainerRemap containers_before = containers;
  undo::movable_list::ElementRemap elements;
  const VersionVector vv = a.oplog_vv();
  // The real application runs, then the step reports a failure.
  undo::revert_application().apply_diff =
      [x](DiffBatch batch, bool refused, const QuomDoc& doc, ContainerRemap& c,
          undo::movable_list::PlanMap& plans,
          undo::movable_list::ElementRemap& e) -> Result<void, QuomError> {
    QUOM_TRY(undo::apply_undo_diff(std::move(batch), refused, doc, c, plans, e));
    c.insert_or_assign(x, ContainerID::new_root("z", ContainerType::Map));
    e.insert_or_assign(CompactIdLp{7, 7}, CompactIdLp{8, 8});
    return err(QuomError::NotFoundError{"failed on purpose"});
  };
  Reverted r = revert(a, IdSpan{kA, {3, 6}}, {}, containers, elements);
  EXPECT_THAT(r.result, IsErr(QuomError::NotFoundError{"failed on purpose"}));
  EXPECT_TRUE(r.callbacks.empty());
  EXPECT_FALSE(r.forward.has_value());
  EXPECT_EQ(containers, containers_before);
  EXPECT_TRUE(elements.empty());
  EXPECT_EQ(content(a), "abcdef");
  commit(a);
  EXPECT_EQ(a.oplog_vv(), vv);
  // The next revert runs as if the failed one never happened.
  undo::revert_application() = undo::default_revert_application();
  ASSERT_THAT(revert(a, IdSpan{kA, {3, 6}}).result, IsOk());
  EXPECT_EQ(content(a), "abc");
}

TEST(Revert, FailedReturnToTheLatestVersionIsReturned) {
  SeamReset reset;
  FixedPeerIds peers({kA});
  QuomDoc a = replica();
  type(a, 0, "abc");
  commit(a);
  undo::executor_seams().return_to_latest = []() -> std::optional<QuomError> {
    return QuomError::NotFoundError{"checkout failed"};
  };
  Reverted r = revert(a, IdSpan{kA, {0, 3}});
  EXPECT_THAT(r.result, IsErr(QuomError::NotFoundError{"checkout failed"}));
  EXPECT_TRUE(r.callbacks.empty());
  // No transaction was renewed.
  EXPECT_FALSE(a.inner()->txn->lock()->has_value());
}

TEST(Revert, DetachedDocuments) {
  FixedPeerIds peers({kA, kB, 3});
  QuomDoc a = replica();
  type(a, 0, "ab");
  commit(a);
  type(a, 2, "cd");
  commit(a);
  const Frontiers old(ID{kA, 1});
  ASSERT_THAT(checkout_test::checkout(a, old), IsOk());
  ASSERT_TRUE(a.is_detached());
  EXPECT_THAT(revert(a, IdSpan{kA, {2, 4}}).result, IsErr(QuomError::EditWhenDetached{}));
  EXPECT_EQ(content(a), "ab");

  // With detached editing on, the revert returns to the latest version first: its operations
  // follow the peer's own later history instead of clashing with it.
  a.set_detached_editing(true);
  const PeerID peer = a.peer_id();
  Reverted r = revert(a, IdSpan{kA, {2, 4}});
  ASSERT_THAT(r.result, IsOk());
  EXPECT_FALSE(a.is_detached());
  EXPECT_EQ(content(a), "ab");
  type(a, 2, "e");
  commit(a);
  EXPECT_EQ(content(a), "abe");
  QuomDoc b = replica();
  import_ok(b, exported(a, ExportMode::Snapshot{}));
  EXPECT_EQ(content(b), "abe");
  EXPECT_EQ(a.peer_id(), peer);
}

TEST(UndoDiffBetween, LeavesTheStateAtTheTarget) {
  FixedPeerIds peers({kA});
  QuomDoc a = replica();
  type(a, 0, "ab");
  commit(a);
  type(a, 2, "cd");
  commit(a);
  const ContainerID id = ContainerID::new_root("t", ContainerType::Text);
  const Frontiers latest = checkout_test::latest(a);
  DiffBatch back = checkout_test::with_slot(a, [&] {
    return undo::undo_diff_between(a, latest, Frontiers(ID{kA, 1}));
  });
  EXPECT_EQ(content(a), "ab");
  ASSERT_EQ(back.order, std::vector<ContainerID>{id});
  EXPECT_EQ(testing::applied(back.diffs.at(id), "abcd"), "ab");
  DiffBatch fwd =
      checkout_test::with_slot(a, [&] { return undo::undo_diff_between(a, Frontiers(), latest); });
  EXPECT_EQ(content(a), "abcd");
  EXPECT_EQ(testing::applied(fwd.diffs.at(id), ""), "abcd");
  a.inner()->detached.store(false);
}

}  // namespace executor_test_local
}  // namespace
}  // namespace quom
