// The two application steps of a revert: the scoped transaction, the native movable-list plans,
// the handler step over the remap table, and their guards.
#include "quom-internal/undo/apply_revert.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/undo/tests/revert_test_util.h"

namespace quom {
namespace {
namespace apply_revert_test_local {

using ::quom::testing::batch_of;
using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using ::quom::testing::map_diff;
using ::quom::testing::native_plan;
using namespace ::quom::revert_test;
using ::testing::ElementsAre;

using ApplyRevert = RevertTest;
using ApplyRevertDeathTest = RevertTest;

const QuomError kTextGotMap = QuomError::DecodeError{"Invalid diff type for text container"};
const QuomError kListGotText = QuomError::DecodeError{"Invalid diff type for list container"};

TEST_F(ApplyRevert, WithoutMovableListsTheFirstStepOnlyOpensTheScopedTransaction) {
  QuomDoc doc = replica();
  ASSERT_THAT(text(doc).insert(0, "hello", PosType::kUnicode), IsOk());
  ASSERT_THAT(map(doc).insert("k", QuomValue(int64_t{1})), IsOk());
  commit(doc);

  auto gate = doc.inner()->txn->lock_exclusive();
  Revert r{doc, batch_of({{text(doc).id(), text_insert(5, "!")},
                          {map(doc).id(), map_diff("k", ValueOrHandler(QuomValue(int64_t{2})))}})};
  ASSERT_THAT(r.run_first(), IsOk());
  ASSERT_TRUE(r.scope.has_value());
  std::optional<RollbackScope> scope = txn_scope(doc);
  ASSERT_TRUE(scope.has_value());
  EXPECT_EQ(scope->scope_id, *r.scope);
  EXPECT_EQ(scope->owner_thread, current_thread_mark());
  EXPECT_FALSE(scope->foreign_thread_used);
  {
    auto slot = doc.inner()->txn->lock();
    EXPECT_EQ((*slot)->origin.str(), "");
    EXPECT_EQ(scope->start_counter, (*slot)->next_counter);
    EXPECT_EQ(scope->start_lamport, (*slot)->next_lamport);
  }
  EXPECT_EQ(journal_owner(doc), r.scope);
  EXPECT_EQ(txn_atoms(doc), 0u);
  EXPECT_EQ(r.batch.order.size(), 2u);

  ASSERT_THAT(r.run_second(), IsOk());
  EXPECT_EQ(text_of(doc), "hello!");
  EXPECT_EQ(map(doc).get("k"), QuomValue(int64_t{2}));

  undo::finish_undo_rollback(doc, *r.scope, true);
  EXPECT_FALSE(txn_scope(doc).has_value());
  EXPECT_EQ(journal_owner(doc), std::nullopt);
  EXPECT_EQ(txn_atoms(doc), 2u) << "success keeps every applied operation";
  EXPECT_EQ(doc.inner()->state->lock()->store.take_created_empty(), std::nullopt)
      << "the created-container list is closed";
}

TEST_F(ApplyRevert, ANativePlanIsAppliedByTheFirstStepAndItsDiffNeverReachesTheHandlers) {
  QuomDoc doc = replica();
  ASSERT_THAT(mlist(doc).insert(0, QuomValue(int64_t{1})), IsOk());
  commit(doc);
  const ContainerID ml = mlist(doc).id();
  std::vector<ContainerID> applied_to;
  undo::apply_seams().apply_native = [&](const Plan& plan, const MovableListHandler& list,
                                         Transaction& txn, ContainerRemap&,
                                         ElementRemap&) -> Result<void, QuomError> {
    EXPECT_NE(plan.native(), nullptr);
    applied_to.push_back(list.id());
    return list.insert_with_txn(txn, 0, QuomValue(int64_t{7}));
  };

  Revert r{doc, batch_of({{ml, Diff(ListDiff())}, {text(doc).id(), text_insert(0, "x")}})};
  // The list's own diff would insert 9 at the front, were it applied.
  r.batch.diffs.at(ml) = testing::list_diff(0, {ValueOrHandler(QuomValue(int64_t{9}))});
  r.plans.emplace(ml, native_plan({}));
  auto gate = doc.inner()->txn->lock_exclusive();
  ASSERT_THAT(r.run_first(), IsOk());
  EXPECT_THAT(applied_to, ElementsAre(ml));
  EXPECT_THAT(r.batch.order, ElementsAre(text(doc).id()));
  EXPECT_FALSE(r.batch.diffs.contains(ml));
  EXPECT_FALSE(r.plans.contains(ml));
  ASSERT_THAT(r.run_second(), IsOk());
  EXPECT_EQ(list_items(mlist(doc)),
            (std::vector<QuomValue>{QuomValue(int64_t{7}), QuomValue(int64_t{1})}));
  EXPECT_EQ(text_of(doc), "x");
  undo::finish_undo_rollback(doc, *r.scope, true);
}

TEST_F(ApplyRevert, ARealNativePlanIsKeptOnSuccessAndRolledBackOnFailure) {
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "a later container fails" : "everything applies");
    QuomDoc doc = replica();
    for (int64_t v : {1, 2, 3}) {
      ASSERT_THAT(mlist(doc).insert(static_cast<size_t>(v - 1), QuomValue(v)), IsOk());
    }
    commit(doc);
    const CompactIdLp one(doc.peer_id(), 0), two(doc.peer_id(), 1), three(doc.peer_id(), 2);
    const ContainerID ml = mlist(doc).id();
    Revert r{
        doc,
        batch_of({{ml, Diff(ListDiff())},
                  {text(doc).id(), fail ? map_diff("k", std::nullopt) : text_insert(0, "x")}})};
    r.plans.emplace(
        ml,
        Plan(Plan::Native{{undo::movable_list::Edit::Delete{one},
                           undo::movable_list::Edit::Place{std::nullopt, three, std::nullopt, two}},
                          {}}));
    Result<void, QuomError> result = r.run();
    if (fail) {
      EXPECT_THAT(result, IsErr(kTextGotMap));
    } else {
      EXPECT_THAT(result, IsOk());
    }
    EXPECT_EQ(list_items(mlist(doc)),
              fail ? (std::vector<QuomValue>{QuomValue(int64_t{1}), QuomValue(int64_t{2}),
                                             QuomValue(int64_t{3})})
                   : (std::vector<QuomValue>{QuomValue(int64_t{3}), QuomValue(int64_t{2})}));
    expect_history_matches_state(doc);
  }
}

TEST_F(ApplyRevert, ADiffPlanAppliesTheListDiffThenAlignsIdentities) {
  QuomDoc doc = replica();
  const ContainerID ml = mlist(doc).id();
  int aligned = 0;
  undo::apply_seams().apply = [&](const Plan& plan, const MovableListHandler& list,
                                  const ContainerRemap&, ElementRemap&) -> Result<void, QuomError> {
    EXPECT_NE(plan.diff(), nullptr);
    // The diff went in first.
    EXPECT_EQ(list_items(list), std::vector<QuomValue>{QuomValue(int64_t{9})});
    ++aligned;
    return {};
  };
  Revert r{doc, batch_of({{ml, testing::list_diff(0, {ValueOrHandler(QuomValue(int64_t{9}))})}})};
  r.plans.emplace(ml, Plan(Plan::Diff{}));
  EXPECT_THAT(r.run(), IsOk());
  EXPECT_EQ(aligned, 1);
  EXPECT_FALSE(r.plans.contains(ml));
}

// Map "m" held text A under "a", then B, then C: A and B are deleted, C is live.
struct Recreated {
  QuomDoc doc = replica();
  ContainerID a = new_child();
  ContainerID b = new_child();
  ContainerID c = new_child();
  Recreated() { commit(doc); }
  ContainerID new_child() {
    Result<Handler, QuomError> h =
        map(doc).insert_container("a", Handler::new_unattached(ContainerType::Text).value());
    if (!h.ok()) QUOM_PANIC("the test child was not created");
    return h->id();
  }
  std::string text_at(const ContainerID& id) {
    return doc.get_handler(id)->get_if<TextHandler>()->to_string();
  }
};

TEST_F(ApplyRevert, TheRemapTableLeadsOverSeveralHopsAndGoneContainersAreSkipped) {
  struct Case {
    const char* name;
    bool to_b_only;  // the table ends at B (deleted) instead of C
    bool no_table;   // A itself, deleted and not remapped
    std::string want_c;
  };
  const Case cases[] = {
      {"A -> B -> C reaches the live C", false, false, "x"},
      {"A -> B ends at a deleted container: skipped", true, false, ""},
      {"A not remapped and unreachable: skipped silently", false, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recreated d;
    Revert r{d.doc, batch_of({{d.a, text_insert(0, "x")}})};
    if (!c.no_table) r.containers.emplace(d.a, d.b);
    if (!c.no_table && !c.to_b_only) r.containers.emplace(d.b, d.c);
    EXPECT_THAT(r.run(), IsOk());
    EXPECT_EQ(d.text_at(d.c), c.want_c);
    EXPECT_EQ(txn_atoms(d.doc), c.want_c.size());
  }
}

TEST_F(ApplyRevert, EveryContainerIsAttemptedAndTheLaterErrorIsReturnedThenRolledBack) {
  QuomDoc doc = replica();
  ASSERT_THAT(text(doc).insert(0, "ab", PosType::kUnicode), IsOk());
  ASSERT_THAT(list(doc).insert(0, QuomValue(int64_t{1})), IsOk());
  commit(doc);
  const Reading before = read(doc);
  Batches events(doc);

  Revert r{doc, batch_of({{text(doc).id(), map_diff("k", std::nullopt)},
                          {map(doc).id(), map_diff("k", ValueOrHandler(QuomValue(int64_t{5})))},
                          {list(doc).id(), text_insert(0, "x")}})};
  auto gate = doc.inner()->txn->lock_exclusive();
  ASSERT_THAT(r.run_first(), IsOk());
  EXPECT_THAT(r.run_second(), IsErr(kListGotText));
  EXPECT_EQ(map(doc).get("k"), QuomValue(int64_t{5}))
      << "the map between the two failures was applied";
  undo::finish_undo_rollback(doc, *r.scope, false);

  EXPECT_EQ(read(doc), before);
  EXPECT_EQ(state_frontiers(doc), before.frontiers);
  EXPECT_EQ(txn_atoms(doc), 0u);
  commit(doc);
  EXPECT_EQ(read(doc), before);
  EXPECT_THAT(events.seen, ::testing::IsEmpty());
}

TEST_F(ApplyRevert, AContainerKnownNowhereFailsTheWholeApplicationAfterTheOthers) {
  QuomDoc doc = replica();
  const ContainerID unknown = ContainerID::new_normal(ID{777, 5}, ContainerType::Text);
  const ContainerID unknown2 = ContainerID::new_normal(ID{778, 1}, ContainerType::Map);
  Revert r{doc, batch_of({{unknown, text_insert(0, "x")},
                          {text(doc).id(), map_diff("k", std::nullopt)},
                          {map(doc).id(), map_diff("k", ValueOrHandler(QuomValue(int64_t{5})))},
                          {unknown2, map_diff("k", std::nullopt)}})};
  auto gate = doc.inner()->txn->lock_exclusive();
  ASSERT_THAT(r.run_first(), IsOk());
  EXPECT_THAT(r.run_second(),
              IsErr(QuomError::ContainersNotFound(std::vector<ContainerID>{unknown, unknown2})))
      << "the missing list wins over the kept error";
  EXPECT_EQ(txn_atoms(doc), 1u) << "the map after the missing container was applied";
  undo::finish_undo_rollback(doc, *r.scope, false);
  EXPECT_EQ(txn_atoms(doc), 0u);
}

TEST_F(ApplyRevert, ScopeIdsOfSuccessiveRevertsAreConsecutiveAcrossDocuments) {
  QuomDoc one = replica();
  QuomDoc two = replica();
  std::vector<uint64_t> ids;
  for (const QuomDoc* doc : {&one, &two, &one, &two}) {
    Revert r{*doc, batch_of({{text(*doc).id(), text_insert(0, "x")}})};
    ASSERT_THAT(r.run(), IsOk());
    ids.push_back(*r.scope);
  }
  EXPECT_THAT(ids, ElementsAre(ids[0], ids[0] + 1, ids[0] + 2, ids[0] + 3));
}

TEST_F(ApplyRevert, ARefusedBatchChangesNothingInEitherStep) {
  QuomDoc doc = replica();
  commit(doc);
  Revert r{doc, batch_of({{text(doc).id(), text_insert(0, "x")}})};
  r.refused = true;
  EXPECT_THAT(r.run(), IsOk());
  EXPECT_EQ(r.scope, std::nullopt);
  EXPECT_FALSE(txn_scope(doc).has_value());
  EXPECT_EQ(text_of(doc), "");
  EXPECT_EQ(journal_owner(doc), std::nullopt);
}

TEST_F(ApplyRevert, GuardsOfTheTwoSteps) {
  struct Case {
    const char* name;
    std::function<void(Revert&, QuomDoc&)> arrange;
    QuomError want;
    bool scope_opened;
  };
  const std::vector<Case> cases = {
      {"the slot is empty after installing",
       [](Revert&, QuomDoc&) {
         undo::apply_seams().after_install = [](TxnSlot& slot) { slot.reset(); };
       },
       QuomError::TransactionError{"undo transaction is missing"}, false},
      {"a native plan for a text",
       [](Revert& r, QuomDoc& doc) {
         r.batch = batch_of({{text(doc).id(), text_insert(0, "x")}});
         r.plans.emplace(text(doc).id(), native_plan({}));
       },
       QuomError::NotFoundError{"MovableList undo container disappeared"}, true},
      {"a native plan for a container without a handle",
       [](Revert& r, QuomDoc&) {
         const ContainerID gone = ContainerID::new_normal(ID{9, 9}, ContainerType::MovableList);
         r.batch = batch_of({{gone, Diff(ListDiff())}});
         r.plans.emplace(gone, native_plan({}));
       },
       QuomError::NotFoundError{"MovableList undo container disappeared"}, true},
      {"a diff plan among the native ones",
       [](Revert& r, QuomDoc& doc) {
         r.batch = batch_of({{mlist(doc).id(), Diff(ListDiff())}});
         r.plans.emplace(mlist(doc).id(), native_plan({}));
         undo::apply_seams().after_native_selection = [id = mlist(doc).id()](PlanMap& plans) {
           plans.at(id) = Plan(Plan::Diff{});
         };
       },
       QuomError::TransactionError{"expected native MovableList undo plan"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    QuomDoc doc = replica();
    Revert r(doc);
    c.arrange(r, doc);
    auto gate = doc.inner()->txn->lock_exclusive();
    EXPECT_THAT(r.run_first(), IsErr(c.want));
    EXPECT_EQ(r.scope.has_value(), c.scope_opened);
    if (r.scope) undo::finish_undo_rollback(doc, *r.scope, false);
    EXPECT_EQ(txn_atoms(doc), 0u);
    EXPECT_EQ(journal_owner(doc), std::nullopt);
  }
}

TEST_F(ApplyRevert, ANativePlanInTheHandlerStepIsAnErrorKeptLikeAnyOther) {
  QuomDoc doc = replica();
  Revert r{doc,
           batch_of({{mlist(doc).id(), Diff(ListDiff())}, {text(doc).id(), text_insert(0, "x")}})};
  auto gate = doc.inner()->txn->lock_exclusive();
  ASSERT_THAT(r.run_first(), IsOk());
  r.plans.emplace(mlist(doc).id(), native_plan({}));
  EXPECT_THAT(r.run_second(), IsErr(QuomError::TransactionError{
                                  "MovableList identity undo requires the transaction guard"}));
  EXPECT_EQ(text_of(doc), "x") << "the text after it was still applied";
  undo::finish_undo_rollback(doc, *r.scope, false);
  EXPECT_EQ(text_of(doc), "");
}

TEST_F(ApplyRevertDeathTest, ATransactionThatAlreadyHasAScopeStopsTheProcess) {
  QuomDoc doc = replica();
  auto slot = doc.inner()->txn->lock();
  undo::begin_apply_diff_scope_with_txn(doc, **slot);
  EXPECT_DEATH(undo::begin_apply_diff_scope_with_txn(doc, **slot),
               "undo must own its rollback scope");
}

TEST_F(ApplyRevertDeathTest, ADiffPlanForAnythingButAMovableListStopsTheProcess) {
  QuomDoc doc = replica();
  Revert r{doc, batch_of({{text(doc).id(), text_insert(0, "x")}})};
  r.plans.emplace(text(doc).id(), Plan(Plan::Diff{}));
  EXPECT_DEATH((void)r.run(), "internal error: entered unreachable code");
}

}  // namespace apply_revert_test_local
}  // namespace
}  // namespace quom
