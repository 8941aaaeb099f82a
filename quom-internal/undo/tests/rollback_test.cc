// The end of a revert's rollback scope: success keeps everything; failure cuts the transaction
// back to the scope's start and moves the state back through the history, without events.
#include "quom-internal/undo/rollback.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/diagnostics.h"
#include "base/testing/result_matchers.h"
#include "quom-internal/undo/tests/revert_test_util.h"

namespace quom {
namespace {
namespace rollback_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using ::quom::testing::IsOkAndHolds;
using namespace ::quom::revert_test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using RevertRollback = RevertTest;
using RevertRollbackDeathTest = RevertTest;

// A scope on the open transaction after the operations it already holds, as the first step
// opens one on a fresh transaction.
uint64_t open_scope_on_current_txn(const QuomDoc& doc) {
  auto slot = doc.inner()->txn->lock();
  const uint64_t id = undo::begin_apply_diff_scope_with_txn(doc, **slot);
  undo::open_undo_journal(*doc.inner()->state->lock(), id);
  return id;
}

// What the tests tell hints apart by.
std::string describe(const EventHint& h) {
  if (const auto* t = h.get_if<EventHint::InsertText>()) {
    return "text@" + std::to_string(t->pos) + "+" + std::to_string(t->event_len) + "/" +
           std::to_string(t->unicode_len);
  }
  if (const auto* m = h.get_if<EventHint::Map>()) {
    return "map " + std::string(m->key.str()) + "=" +
           (m->value ? ::testing::PrintToString(*m->value) : std::string("deleted"));
  }
  if (const auto* run = h.get_if<EventHint::MapRun>()) {
    return "map writes " + std::to_string(run->count);
  }
  if (const auto* l = h.get_if<EventHint::InsertList>()) {
    return "list@" + std::to_string(l->pos) + "+" + std::to_string(l->len);
  }
  return "other";
}

// The open transaction's hint list of `c`; none when it has none.
std::optional<std::vector<std::string>> hints_of(const QuomDoc& doc, const ContainerID& c) {
  const ContainerIdx idx = *doc.inner()->arena.id_to_idx(c);
  auto slot = doc.inner()->txn->lock();
  if (!(*slot)->event_hints.contains(idx)) return std::nullopt;
  std::vector<std::string> out;
  for (const EventHint& h : (*slot)->event_hints.at(idx)) out.push_back(describe(h));
  return out;
}

std::optional<AppDagNode> pending_node(const QuomDoc& doc) {
  return doc.inner()->oplog->lock()->dag().pending_txn_node();
}

TEST_F(RevertRollback, AFailureBeforeTheFirstOperationDoesNoHistoryWork) {
  QuomDoc doc = replica();
  ASSERT_THAT(text(doc).insert(0, "ab", PosType::kUnicode), IsOk());
  commit(doc);
  ASSERT_THAT(text(doc).insert(2, "cd", PosType::kUnicode), IsOk());
  const size_t changes = doc_test::stored_changes(doc).size();
  const VersionVector vv = doc.oplog_vv();
  const Frontiers frontiers = oplog_frontiers(doc);
  const std::optional<std::vector<std::string>> hints = hints_of(doc, text(doc).id());

  const uint64_t id = open_scope_on_current_txn(doc);
  // Inside the scope only a state created from nothing and the liveness caches.
  const ContainerID fresh = ContainerID::new_root("fresh", ContainerType::Map);
  ContainerIdx fresh_idx = ContainerIdx::from_u32(0);
  const ContainerIdx text_idx = *doc.inner()->arena.id_to_idx(text(doc).id());
  {
    auto state = doc.inner()->state->lock();
    state->store.ensure_container(fresh);
    fresh_idx = *doc.inner()->arena.id_to_idx(fresh);
    ASSERT_NE(state->store.inner().resident(fresh_idx), nullptr);
    ASSERT_NE(state->store.inner().resident(text_idx), nullptr);
    state->dead_cache.dead_under_map_or_list.insert(fresh_idx);
    state->dead_cache.dead_under_tree_or_movable_list.insert(fresh_idx);
    state->alive_cache.emplace();
  }
  undo::finish_undo_rollback(doc, id, false);

  EXPECT_EQ(doc_test::stored_changes(doc).size(), changes);
  EXPECT_EQ(doc.oplog_vv(), vv);
  EXPECT_EQ(oplog_frontiers(doc), frontiers);
  EXPECT_EQ(txn_atoms(doc), 2u);
  EXPECT_EQ(hints_of(doc, text(doc).id()), hints);
  EXPECT_EQ(text_of(doc), "abcd");
  {
    auto state = doc.inner()->state->lock();
    EXPECT_EQ(state->store.inner().resident(fresh_idx), nullptr);
    EXPECT_NE(state->store.inner().resident(text_idx), nullptr) << "only created states go";
    EXPECT_THAT(state->dead_cache.dead_under_map_or_list, IsEmpty());
    EXPECT_THAT(state->dead_cache.dead_under_tree_or_movable_list, IsEmpty());
    EXPECT_FALSE(state->alive_cache.has_value());
    EXPECT_EQ(state->undo_journal_owner, std::nullopt);
  }
  EXPECT_FALSE(txn_scope(doc).has_value());
  expect_history_matches_state(doc);
}

TEST_F(RevertRollback, AScopeAtTheTransactionsFirstCounterLeavesTheGraphAtItsStart) {
  for (bool fresh_peer : {true, false}) {
    SCOPED_TRACE(fresh_peer ? "a peer without history" : "a peer with history");
    reset();
    QuomDoc doc = replica();
    if (!fresh_peer) {
      ASSERT_THAT(text(doc).insert(0, "hello", PosType::kUnicode), IsOk());
      commit(doc);
    }
    const Reading before = read(doc);
    Batches events(doc);

    auto gate = doc.inner()->txn->lock_exclusive();
    Revert r(doc);
    ASSERT_THAT(r.run_first(), IsOk());
    ASSERT_THAT(text(doc).insert(0, "xyz", PosType::kUnicode), IsOk());
    Result<Handler, QuomError> child =
        map(doc).insert_container("c", Handler::new_unattached(ContainerType::Text).value());
    ASSERT_THAT(child, IsOk());
    ASSERT_THAT(child->get_if<TextHandler>()->insert(0, "in", PosType::kUnicode), IsOk());
    const ContainerID child_id = child->id();
    const ContainerIdx child_idx = *doc.inner()->arena.id_to_idx(child_id);
    ASSERT_TRUE(doc.inner()->arena.get_registered_parent(child_idx).has_value());
    undo::finish_undo_rollback(doc, *r.scope, false);

    EXPECT_FALSE(pending_node(doc).has_value());
    EXPECT_EQ(read(doc), before);
    EXPECT_EQ(state_frontiers(doc), before.frontiers);
    EXPECT_EQ(doc.oplog_vv().get(doc.peer_id()), fresh_peer ? 0 : 5);
    {
      auto slot = doc.inner()->txn->lock();
      EXPECT_EQ((*slot)->next_counter, (*slot)->start_counter);
      EXPECT_EQ((*slot)->next_lamport, (*slot)->start_lamport);
      EXPECT_TRUE((*slot)->local_ops().empty());
      EXPECT_TRUE((*slot)->event_hints.empty());
    }
    // The child made inside the scope: registered, but with no state, parent link or depth.
    EXPECT_EQ(doc.inner()->arena.id_to_idx(child_id), child_idx);
    EXPECT_EQ(doc.inner()->state->lock()->store.inner().resident(child_idx), nullptr);
    EXPECT_EQ(doc.inner()->arena.get_registered_parent(child_idx), std::nullopt);
    EXPECT_EQ(doc.inner()->arena.get_depth(child_idx), std::nullopt);
    EXPECT_EQ(map(doc).get("c"), std::nullopt);

    commit(doc);
    EXPECT_THAT(events.seen, IsEmpty()) << "no event reached the subscriber";
    ASSERT_THAT(text(doc).insert(0, "q", PosType::kUnicode), IsOk());
    expect_history_matches_state(doc);
  }
}

TEST_F(RevertRollback, AScopeAfterEarlierOperationsKeepsThemAndCutsTheOneSpanningItsStart) {
  QuomDoc doc = replica();
  ASSERT_THAT(text(doc).insert(0, "hello", PosType::kUnicode), IsOk());
  ASSERT_THAT(map(doc).insert("k", QuomValue(int64_t{1})), IsOk());
  commit(doc);
  ASSERT_THAT(map(doc).insert("k", QuomValue(int64_t{2})), IsOk());
  ASSERT_THAT(text(doc).insert(5, "ab", PosType::kUnicode), IsOk());
  const std::optional<std::vector<std::string>> text_hints = hints_of(doc, text(doc).id());
  const std::optional<std::vector<std::string>> map_hints = hints_of(doc, map(doc).id());
  const VersionVector vv = doc.oplog_vv();
  const Frontiers frontiers = oplog_frontiers(doc);
  const Frontiers state_at = state_frontiers(doc);

  const uint64_t id = open_scope_on_current_txn(doc);
  // The text's op keeps growing across the scope's start, and its last hint merges in place.
  ASSERT_THAT(text(doc).insert(7, "cd", PosType::kUnicode), IsOk());
  ASSERT_THAT(map(doc).insert("k", QuomValue(int64_t{3})), IsOk());
  ASSERT_THAT(map(doc).insert("k2", QuomValue(int64_t{4})), IsOk());
  ASSERT_THAT(list(doc).insert(0, QuomValue(int64_t{1})), IsOk());
  {
    auto slot = doc.inner()->txn->lock();
    ASSERT_EQ((*slot)->local_ops()[1].atom_len(), 4u) << "one op spans the scope's start";
  }
  undo::finish_undo_rollback(doc, id, false);

  EXPECT_EQ(text_of(doc), "helloab");
  EXPECT_EQ(map(doc).get("k"), QuomValue(int64_t{2}));
  EXPECT_EQ(map(doc).get("k2"), std::nullopt);
  EXPECT_THAT(list_items(list(doc)), IsEmpty());
  {
    auto slot = doc.inner()->txn->lock();
    const Transaction& txn = **slot;
    ASSERT_EQ(txn.local_ops().size(), 2u);
    EXPECT_EQ(txn.local_ops()[0].atom_len(), 1u);
    EXPECT_EQ(txn.local_ops()[1].atom_len(), 2u) << "the text's op cut at the scope's start";
    EXPECT_EQ(txn.next_counter, txn.start_counter + 3);
    EXPECT_EQ(txn.next_lamport, txn.start_lamport + 3);
  }
  EXPECT_EQ(hints_of(doc, text(doc).id()), text_hints);
  EXPECT_EQ(hints_of(doc, map(doc).id()), map_hints);
  EXPECT_EQ(hints_of(doc, list(doc).id()), std::nullopt) << "first touched inside the scope";
  std::optional<AppDagNode> node = pending_node(doc);
  ASSERT_TRUE(node.has_value());
  EXPECT_EQ((**node).len, 3u);
  EXPECT_EQ(doc.oplog_vv(), vv);
  EXPECT_EQ(oplog_frontiers(doc), frontiers);
  EXPECT_EQ(state_frontiers(doc), state_at);
  expect_history_matches_state(doc);
  EXPECT_EQ(text_of(doc), "helloab");
}

TEST_F(RevertRollback, SuccessKeepsEverythingAndIgnoresAnotherScopesId) {
  QuomDoc doc = replica();
  auto gate = doc.inner()->txn->lock_exclusive();
  Revert r(doc);
  ASSERT_THAT(r.run_first(), IsOk());
  ASSERT_THAT(text(doc).insert(0, "x", PosType::kUnicode), IsOk());

  undo::finish_undo_rollback(doc, *r.scope + 1000, true);
  EXPECT_TRUE(txn_scope(doc).has_value());
  EXPECT_EQ(journal_owner(doc), r.scope);

  undo::finish_undo_rollback(doc, *r.scope, true);
  EXPECT_FALSE(txn_scope(doc).has_value());
  EXPECT_EQ(journal_owner(doc), std::nullopt);
  EXPECT_EQ(txn_atoms(doc), 1u);
  EXPECT_EQ(text_of(doc), "x");
}

TEST_F(RevertRollback, AnotherThreadSeenOnlyAtTheSecondTestIsWarnedAboutAndNothingRolledBack) {
  QuomDoc doc = replica();
  auto gate = doc.inner()->txn->lock_exclusive();
  Revert r(doc);
  ASSERT_THAT(r.run_first(), IsOk());
  ASSERT_THAT(text(doc).insert(0, "x", PosType::kUnicode), IsOk());
  undo::rollback_seams().between_slot_tests = [&] {
    auto slot = doc.inner()->txn->lock();
    (*slot)->rollback_scope->foreign_thread_used = true;
  };
  diag::CapturedWarnings captured;
  undo::finish_undo_rollback(doc, *r.scope, false);
  EXPECT_THAT(captured.events(),
              ElementsAre(diag::CapturedWarnings::Event{
                  diag::Level::Warn,
                  "apply_diff failed while another thread edited the doc; not rolled back"}));
  EXPECT_FALSE(txn_scope(doc).has_value());
  EXPECT_EQ(journal_owner(doc), std::nullopt);
  EXPECT_EQ(text_of(doc), "x");
  EXPECT_EQ(txn_atoms(doc), 1u);
}

TEST_F(RevertRollbackDeathTest, BrokenInvariantsStopTheProcess) {
  QuomDoc doc = replica();
  auto gate = doc.inner()->txn->lock_exclusive();
  Revert r(doc);
  ASSERT_THAT(r.run_first(), IsOk());
  ASSERT_THAT(text(doc).insert(0, "x", PosType::kUnicode), IsOk());
  const uint64_t id = *r.scope;

  EXPECT_DEATH(undo::finish_undo_rollback(doc, id + 1000, false),
               "undo lost its exclusive rollback scope");
  EXPECT_DEATH(
      {
        doc.inner()->txn->lock()->value().rollback_scope->foreign_thread_used = true;
        undo::finish_undo_rollback(doc, id, false);
      },
      "undo lost its exclusive rollback scope");
  EXPECT_DEATH(
      {
        undo::rollback_seams().diff_failure = [] {
          return std::optional<QuomError>(QuomError::DecodeError{"bad block"});
        };
        undo::finish_undo_rollback(doc, id, false);
      },
      "undo rollback must restore the document");
  EXPECT_DEATH(
      {
        doc.inner()->state->lock()->undo_journal_owner = id + 1;
        undo::finish_undo_rollback(doc, id, false);
      },
      "the journal of a rolled back apply_diff was replaced");
  // Nothing of the above ran here: the scope still rolls back.
  undo::finish_undo_rollback(doc, id, false);
  EXPECT_EQ(text_of(doc), "");
}

TEST_F(RevertRollback, FrontiersToVvNamesWhatIsMissing) {
  QuomDoc doc = replica();
  ASSERT_THAT(text(doc).insert(0, "ab", PosType::kUnicode), IsOk());
  commit(doc);
  const PeerID peer = doc.peer_id();
  const Frontiers known(ID{peer, 1});
  const Frontiers unknown(ID{999, 0});
  auto oplog = doc.inner()->oplog->lock();
  const AppDag& dag = oplog->dag();

  VersionVector want;
  want.set(peer, 2);
  EXPECT_THAT(undo::frontiers_to_vv_or_not_found(dag, known), IsOkAndHolds(want));
  EXPECT_THAT(undo::frontiers_to_vv_or_not_found(dag, unknown),
              IsErr(QuomError::FrontiersNotFound{ID{999, 0}}));

  undo::rollback_seams().frontiers_to_vv =
      [](const Frontiers&) -> Result<std::optional<VersionVector>, QuomError> {
    return std::optional<VersionVector>();
  };
  EXPECT_THAT(undo::frontiers_to_vv_or_not_found(dag, known),
              IsErr(QuomError::NotFoundError{"Cannot find the specified version Frontiers([1@" +
                                             std::to_string(peer) + "])"}));
}

}  // namespace rollback_test_local
}  // namespace
}  // namespace quom
