#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/dag/app_dag.h"
#include "quom-internal/event/diff_event.h"
#include "quom-internal/quom/commit_when_drop.h"
#include "quom-internal/quom/renew_txn.h"
#include "quom-internal/quom/tests/doc_test_util.h"

namespace quom {
namespace {
namespace auto_commit_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using ::testing::ElementsAre;
using namespace ::quom::doc_test;

constexpr PeerID kPeer = 7;
constexpr PeerID kRenewed = 9;

class AutoCommitTest : public ::testing::Test {
 protected:
  FixedPeerIds peers_{{kPeer, kRenewed}};
  QuomDoc doc_;
  ContainerIdx map_ = root(doc_, "map", ContainerType::Map);

  void set(std::string_view key, int64_t value) { set_in_slot(doc_, map_, key, QuomValue(value)); }
  // The open transaction in the slot; fails the test when there is none.
  const Transaction* open_transaction(const TxnSlotGuard& slot) {
    EXPECT_TRUE(slot->has_value());
    return slot->has_value() ? &**slot : nullptr;
  }
};

TEST_F(AutoCommitTest, WithAutoCommitOffNothingIsCommittedAndTheSlotComesBackLocked) {
  {
    auto slot = doc_.inner()->txn->lock();
    Result<Transaction, QuomError> txn = doc_.txn_with_origin("");
    ASSERT_THAT(txn, IsOk());
    *slot = std::move(txn).value();
  }
  set("k", 1);
  auto [pending, slot] = doc_.commit_internal(immediate_renew(), true);
  EXPECT_FALSE(pending.has_value());
  ASSERT_TRUE(slot.has_value());
  EXPECT_TRUE(doc_.inner()->txn->is_locked());
  ASSERT_TRUE((*slot)->has_value());
  EXPECT_EQ((**slot)->local_ops().size(), 1u);
  EXPECT_TRUE(stored_changes(doc_).empty());

  slot.reset();
  EXPECT_FALSE(doc_.inner()->txn->is_locked());
  set("k", 2);  // the slot is usable again
}

// The room made in the open transaction holds that many more ops without moving the ones it
// holds; without an open transaction nothing happens.
TEST_F(AutoCommitTest, ReservedRoomTakesTheOpsWithoutMovingThem) {
  doc_.reserve_local_ops(100);  // no transaction yet
  EXPECT_FALSE(doc_.inner()->txn->lock()->has_value());
  doc_.start_auto_commit();
  set("first", 0);
  doc_.reserve_local_ops(40);
  const Op* held = nullptr;
  size_t capacity = 0;
  {
    auto slot = doc_.inner()->txn->lock();
    ASSERT_TRUE(slot->has_value());
    held = &(**slot).local_ops()[0];
    capacity = (**slot).local_ops().capacity();
    EXPECT_GE(capacity, 41u);
  }
  for (int i = 0; i < 40; ++i) set("k" + std::to_string(i), i);
  auto slot = doc_.inner()->txn->lock();
  ASSERT_EQ((**slot).local_ops().size(), 41u);
  EXPECT_EQ(&(**slot).local_ops()[0], held);
  EXPECT_EQ((**slot).local_ops().capacity(), capacity);
}

TEST_F(AutoCommitTest, ImmediateRenewalLeavesAnEmptyTransactionWithoutItTheSlotIsKept) {
  doc_.start_auto_commit();
  set("k", 1);
  doc_.set_next_commit_options(CommitOptions().with_origin("typing"));
  {
    auto [pending, slot] = doc_.commit_internal(immediate_renew(), true);
    EXPECT_FALSE(pending.has_value());
    EXPECT_FALSE(slot.has_value());
  }
  EXPECT_FALSE(doc_.inner()->txn->is_locked());
  {
    auto slot = doc_.inner()->txn->lock();
    const Transaction* renewed = open_transaction(slot);
    ASSERT_NE(renewed, nullptr);
    EXPECT_TRUE(renewed->local_ops().empty());
    EXPECT_EQ(renewed->origin.str(), "");
    EXPECT_EQ(renewed->start_counter, 1);
  }
  EXPECT_EQ(stored_changes(doc_).size(), 1u);

  set("k", 2);
  auto [pending, slot] = doc_.commit_internal(CommitOptions{}, true);
  EXPECT_FALSE(pending.has_value());  // the transaction had an op
  ASSERT_TRUE(slot.has_value());
  EXPECT_FALSE((*slot)->has_value());
  EXPECT_TRUE(doc_.inner()->txn->is_locked());
  EXPECT_EQ(doc_.oplog_vv(), (VersionVector{{kPeer, 2}}));
  EXPECT_FALSE(in_transaction(doc_));
}

// The renewed transaction starts as a new one would: at the history's next counter, one above
// the last op's Lamport time, and with the timestamp of the stored change holding that op as its
// floor, which is the earlier change's when the commit joined it.
TEST_F(AutoCommitTest, ARenewedTransactionStartsWhereANewOneWould) {
  doc_.start_auto_commit();
  // A recording state turns the hints into events: each commit delivers its own op's diff only.
  std::vector<size_t> diffs_per_event;
  Subscription events =
      doc_.subscribe_root([&](const DiffEvent& e) { diffs_per_event.push_back(e.events.size()); });
  auto commit_at = [&](int64_t timestamp) {
    CommitOptions options = immediate_renew().with_commit_msg("m");
    options.timestamp = timestamp;
    auto [pending, slot] = doc_.commit_internal(options, false);
  };
  auto expect_fresh_start = [&] {
    auto slot = doc_.inner()->txn->lock();
    const Transaction* renewed = open_transaction(slot);
    ASSERT_NE(renewed, nullptr);
    auto oplog = doc_.inner()->oplog->lock();
    const ID last = *renewed->frontiers.as_single();
    const AppDagNode node = *oplog->dag().try_get(last).value();
    EXPECT_EQ(renewed->start_counter, int64_t{last.counter} + 1);
    EXPECT_EQ(renewed->start_lamport, int64_t{node->lamport} + (last.counter - node->cnt) + 1);
    EXPECT_EQ(renewed->latest_timestamp, oplog->get_greatest_timestamp(renewed->frontiers).value());
    EXPECT_EQ(renewed->oplog_frontiers, oplog->dag().frontiers());
    EXPECT_EQ(renewed->frontiers, doc_.inner()->state->lock()->frontiers);
    // Nothing of the committed transaction stays.
    EXPECT_TRUE(renewed->local_ops().empty());
    EXPECT_TRUE(renewed->event_hints.empty());
    EXPECT_EQ(renewed->msg, nullptr);
    EXPECT_FALSE(renewed->timestamp.has_value());
  };

  set("k", 1);
  commit_at(100);
  expect_fresh_start();
  set("k", 2);
  commit_at(150);  // within the merge interval: joins the change of timestamp 100
  expect_fresh_start();
  ASSERT_EQ(stored_changes(doc_).size(), 1u);

  doc_.inner()->config.merge_interval->store(0);
  set("k", 3);
  commit_at(120);  // raised to 100, the floor, not to the 150 its predecessor asked for
  expect_fresh_start();
  std::vector<int64_t> timestamps;
  for (const Change& change : stored_changes(doc_)) timestamps.push_back(change.timestamp);
  EXPECT_THAT(timestamps, ElementsAre(100, 120));
  EXPECT_THAT(diffs_per_event, ElementsAre(1, 1, 1));
}

// The peer drawn anew by another thread while a transaction was open (under the state lock, as
// renew_peer_id does before it commits): the commit keeps the old peer, its renewal takes the new.
TEST_F(AutoCommitTest, ARenewalUnderTheCommitsLocksTakesAPeerChangedMeanwhile) {
  doc_.start_auto_commit();
  set("k", 1);
  commit_and_renew(doc_);
  set("k", 2);
  doc_.inner()->state->lock()->peer->store(kRenewed, std::memory_order_release);
  commit_and_renew(doc_);
  {
    auto slot = doc_.inner()->txn->lock();
    const Transaction* renewed = open_transaction(slot);
    ASSERT_NE(renewed, nullptr);
    EXPECT_EQ(renewed->peer, kRenewed);
    EXPECT_EQ(renewed->start_counter, 0);
    EXPECT_EQ(renewed->start_lamport, 2);
    EXPECT_EQ(renewed->frontiers, Frontiers(ID{kPeer, 1}));
  }
  set("k", 3);
  commit_and_renew(doc_);
  EXPECT_EQ(doc_.oplog_vv(), (VersionVector{{kPeer, 2}, {kRenewed, 1}}));
}

TEST_F(AutoCommitTest, AnEmptyTransactionsPendingOptions) {
  doc_.start_auto_commit();
  struct Case {
    std::string_view name;
    CommitOptions next;    // set_next_commit_options
    CommitOptions commit;  // commit_internal's options
    bool return_pending;
    bool want_pending;
    std::optional<std::string> want_origin;
  };
  const Case kCases[] = {
      {"the message is dropped", CommitOptions().with_commit_msg("m"), immediate_renew(), false,
       false, std::nullopt},
      {"the message comes back", CommitOptions().with_commit_msg("m"), CommitOptions{}, true, true,
       std::nullopt},
      {"the transaction's origin comes back", CommitOptions().with_commit_msg("m").with_origin("t"),
       CommitOptions{}, true, true, "t"},
      {"an origin of the commit does not", CommitOptions().with_commit_msg("m").with_origin("t"),
       CommitOptions().with_origin("o"), true, true, std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    doc_.set_next_commit_options(c.next);
    auto [pending, slot] = doc_.commit_internal(c.commit, c.return_pending);
    EXPECT_EQ(slot.has_value(), !c.commit.immediate_renew);
    slot.reset();
    ASSERT_EQ(pending.has_value(), c.want_pending);
    if (pending) {
      ASSERT_NE(pending->commit_msg, nullptr);
      EXPECT_EQ(*pending->commit_msg, "m");
      EXPECT_EQ(pending->origin.has_value(), c.want_origin.has_value());
      if (pending->origin && c.want_origin) {
        EXPECT_EQ(pending->origin->str(), *c.want_origin);
      }
    }
    doc_.renew_txn_if_auto_commit(std::move(pending));
    auto renewed = doc_.inner()->txn->lock();
    const Transaction* next = open_transaction(renewed);
    ASSERT_NE(next, nullptr);
    if (c.want_pending) {
      ASSERT_NE(next->msg, nullptr);
      EXPECT_EQ(*next->msg, "m");
      EXPECT_EQ(next->origin.str(), c.want_origin.value_or(""));
    } else {
      EXPECT_EQ(next->msg, nullptr);
    }
  }
  EXPECT_TRUE(stored_changes(doc_).empty());
}

TEST_F(AutoCommitTest, TheCallbackRunsForAnEmptyTransactionWithAnEmptySpan) {
  doc_.start_auto_commit();
  std::vector<IdSpan> spans;
  (*doc_.inner()->txn->lock())->on_commit = [&](const auto&, const auto&, const IdSpan& span) {
    EXPECT_FALSE(doc_.inner()->txn->is_locked());
    spans.push_back(span);
  };
  commit_and_renew(doc_);
  EXPECT_THAT(spans, ElementsAre(IdSpan{kPeer, CounterSpan{0, 0}}));
}

TEST_F(AutoCommitTest, ATransactionTheCallbackOpensIsCommittedByTheSameCall) {
  doc_.start_auto_commit();
  set("a", 1);
  int calls = 0;
  (*doc_.inner()->txn->lock())->on_commit = [&](const auto&, const auto&, const IdSpan&) {
    ++calls;
    // As a subscriber's handle edit does when it finds the slot empty.
    {
      auto slot = doc_.inner()->txn->lock();
      Result<Transaction, QuomError> txn = doc_.txn_with_origin("");
      ASSERT_THAT(txn, IsOk());
      *slot = std::move(txn).value();
    }
    set("b", 2);
  };
  auto [pending, slot] = doc_.commit_internal(CommitOptions{}, true);
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(slot.has_value());
  EXPECT_FALSE((*slot)->has_value());
  slot.reset();
  EXPECT_FALSE(in_transaction(doc_));
  EXPECT_EQ(doc_.oplog_vv(), (VersionVector{{kPeer, 2}}));
  size_t atoms = 0;
  for (const Change& change : stored_changes(doc_)) atoms += change.atom_len();
  EXPECT_EQ(atoms, 2u);
}

TEST_F(AutoCommitTest, CommitWhenDropFillsInWhatTheTransactionLacks) {
  doc_.start_auto_commit();
  std::vector<std::string> origins;
  Subscription events = doc_.subscribe_root(
      [&](const DiffEvent& event) { origins.push_back(std::string(event.from.origin.str())); });
  struct Case {
    std::string_view name;
    std::string txn_origin;
    std::string want;
  };
  const Case kCases[] = {{"an empty origin takes the guard's", "", "undo"},
                         {"the transaction's own origin wins", "mine", "mine"}};
  int64_t value = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    origins.clear();
    set("k", ++value);
    if (!c.txn_origin.empty()) {
      doc_.set_next_commit_options(CommitOptions().with_origin(c.txn_origin));
    }
    const ID last{kPeer, static_cast<Counter>(value - 1)};
    { CommitWhenDrop commit(doc_, CommitOptions().with_origin("undo").with_commit_msg("revert")); }
    EXPECT_THAT(origins, ElementsAre(c.want));
    std::optional<BlockChangeRef> change =
        doc_.inner()->oplog->lock()->change_store().get_change(last);
    ASSERT_TRUE(change.has_value());
    ASSERT_NE((*change)->commit_msg, nullptr);
    EXPECT_EQ(*(*change)->commit_msg, "revert");
    // Renewed at once.
    EXPECT_TRUE(doc_.inner()->txn->lock()->has_value());
  }
}

TEST_F(AutoCommitTest, StartingOverAnOpenTransactionOnlySetsTheFlag) {
  {
    auto slot = doc_.inner()->txn->lock();
    Result<Transaction, QuomError> txn = doc_.txn_with_origin("");
    ASSERT_THAT(txn, IsOk());
    *slot = std::move(txn).value();
  }
  set("k", 1);
  doc_.start_auto_commit();
  EXPECT_TRUE(doc_.auto_commit());
  auto slot = doc_.inner()->txn->lock();
  const Transaction* txn = open_transaction(slot);
  ASSERT_NE(txn, nullptr);
  EXPECT_EQ(txn->local_ops().size(), 1u);
  EXPECT_TRUE(stored_changes(doc_).empty());
}

TEST_F(AutoCommitTest, AReadonlyDetachedDocumentOpensNoTransaction) {
  doc_.inner()->detached.store(true, std::memory_order_release);
  doc_.start_auto_commit();
  EXPECT_TRUE(doc_.auto_commit());
  EXPECT_FALSE(doc_.inner()->txn->lock()->has_value());
  EXPECT_THAT(doc_.txn_with_origin(""),
              IsErr(QuomError::TransactionError{
                  "QuomDoc is in readonly detached mode. To make it writable in detached mode, "
                  "call `set_detached_editing(true)`."}));
  doc_.renew_txn_if_auto_commit(CommitOptions{});
  commit_and_renew(doc_);
  EXPECT_FALSE(doc_.inner()->txn->lock()->has_value());
  EXPECT_FALSE(in_transaction(doc_));
}

TEST_F(AutoCommitTest, DetachedEditingOnADetachedDocumentTakesANewPeer) {
  doc_.start_auto_commit();
  set("k", 1);
  std::vector<ID> told;
  Subscription peers = doc_.subscribe_peer_id_change([&](const ID& id) {
    told.push_back(id);
    return true;
  });
  // Not detached: only the setting changes.
  doc_.set_detached_editing(true);
  doc_.set_detached_editing(false);
  EXPECT_EQ(doc_.peer_id(), kPeer);
  EXPECT_TRUE(told.empty());

  doc_.inner()->detached.store(true, std::memory_order_release);
  doc_.set_detached_editing(true);
  EXPECT_EQ(doc_.peer_id(), kRenewed);
  EXPECT_THAT(told, ElementsAre(ID{kRenewed, 0}));
  // The pending edit was committed under the old peer; the renewed transaction has the new one.
  EXPECT_EQ(doc_.oplog_vv(), (VersionVector{{kPeer, 1}}));
  EXPECT_EQ(stored_changes(doc_).size(), 1u);
  auto slot = doc_.inner()->txn->lock();
  const Transaction* txn = open_transaction(slot);
  ASSERT_NE(txn, nullptr);
  EXPECT_EQ(txn->peer, kRenewed);
}

TEST_F(AutoCommitTest, RenewingThePeerCommitsPendingEditsUnderTheOldOne) {
  doc_.start_auto_commit();
  set("k", 1);
  std::vector<ID> told;
  Subscription peers = doc_.subscribe_peer_id_change([&](const ID& id) {
    told.push_back(id);
    return true;
  });
  doc_.renew_peer_id();
  EXPECT_THAT(told, ElementsAre(ID{kRenewed, 0}));
  const std::vector<Change> stored = stored_changes(doc_);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].id, (ID{kPeer, 0}));

  set("k", 2);
  commit_and_renew(doc_);
  EXPECT_EQ(doc_.oplog_vv(), (VersionVector{{kPeer, 1}, {kRenewed, 1}}));
  EXPECT_TRUE(doc_.inner()->oplog->lock()->change_store().get_change(ID{kRenewed, 0}));
}

TEST(AutoCommit, ATransactionThatCannotBeOpenedIsAnErrorAndLeavesTheSlotEmpty) {
  for (bool renew : {false, true}) {
    SCOPED_TRACE(renew ? "renewal" : "start");
    QuomDoc doc;
    doc.start_auto_commit();
    (void)doc.commit_internal(CommitOptions{}, true);  // the slot is left empty
    // A transaction held outside the slot keeps the state in a transaction.
    Transaction outside = open_txn(doc);
    Result<void, QuomError> opened =
        renew ? renew_auto_commit_txn(doc, std::nullopt) : start_auto_commit_checked(doc);
    EXPECT_THAT(opened, IsErr(QuomError(QuomError::DuplicatedTransactionError{})));
    EXPECT_FALSE(try_renew_txn_if_auto_commit(doc, std::nullopt));
    doc.renew_txn_if_auto_commit(std::nullopt);
    doc.start_auto_commit();
    EXPECT_FALSE(doc.inner()->txn->lock()->has_value());
  }
}

// An immediate renewal refused under a peer renewed meanwhile (by another thread, as above) that
// has operations after the version a detached-editing document shows: the commit stands and the
// renewal is tried again under a new peer; when that one is refused too, the slot stays empty and
// the next edit returns the refusal.
TEST(AutoCommit, ARefusedRenewalTakesANewPeerOrLeavesTheSlotEmpty) {
  constexpr PeerID kP = 61, kQ = 62, kR = 63, kS = 64;
  for (bool fresh_peer : {true, false}) {
    SCOPED_TRACE(fresh_peer ? "a fresh peer" : "the refused peer again");
    // Drawn in turn: the document's peer, a second one with later operations, the detached
    // editor's, then the retry's.
    FixedPeerIds peers({kP, kQ, kR, fresh_peer ? kS : kQ});
    QuomDoc doc;
    doc.start_auto_commit();
    const ContainerIdx map = root(doc, "map", ContainerType::Map);
    set_in_slot(doc, map, "k", QuomValue(1));
    commit_and_renew(doc);
    const Frontiers shown(ID{kP, 0});
    doc.renew_peer_id();
    set_in_slot(doc, map, "k", QuomValue(2));
    commit_and_renew(doc);
    {
      auto [pending, slot] = doc.commit_internal(CommitOptions{}, true);
      ASSERT_THAT(doc._checkout_without_emitting(shown, false), IsOk());
    }
    doc.set_detached_editing(true);
    set_in_slot(doc, map, "k", QuomValue(3));
    doc.inner()->state->lock()->peer->store(kQ, std::memory_order_release);

    commit_and_renew(doc);
    EXPECT_EQ(doc.oplog_vv(), (VersionVector{{kP, 1}, {kQ, 1}, {kR, 1}}));
    const MapHandler handle = *doc.try_get_map("map");
    EXPECT_EQ(handle.get("k"), QuomValue(3));
    if (fresh_peer) {
      {
        auto slot = doc.inner()->txn->lock();
        ASSERT_TRUE(slot->has_value());
        EXPECT_EQ((*slot)->peer, kS);
      }
      ASSERT_THAT(handle.insert("k", QuomValue(4)), IsOk());
      commit_and_renew(doc);
      EXPECT_EQ(doc.oplog_vv().get(kS), 1);
    } else {
      EXPECT_FALSE(doc.inner()->txn->lock()->has_value());
      EXPECT_THAT(handle.insert("k", QuomValue(4)),
                  IsErr(QuomError(QuomError::ConcurrentOpsWithSamePeerID{kQ, -1, 1})));
      EXPECT_EQ(handle.get("k"), QuomValue(3));
    }
  }
}

}  // namespace auto_commit_test_local
}  // namespace
}  // namespace quom
