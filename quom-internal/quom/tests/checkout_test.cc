#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-common/mergeable.h"
#include "quom-internal/diff_calc/diff_calculator.h"
#include "quom-internal/event/diff_event.h"
#include "quom-internal/handler/text_handler.h"
#include "quom-internal/quom/tests/checkout_test_util.h"
#include "quom-internal/quom/tests/doc_test_util.h"

namespace quom {
namespace {
namespace checkout_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using namespace ::quom::doc_test;
using namespace ::quom::checkout_test;
using richtext::PosType;

constexpr PeerID kPeer = 7;
constexpr PeerID kRenewed = 8;

const QuomError kSlotNotHeld =
    QuomError::TransactionError{"checkout requires the transaction mutex to be held"};

QuomValue map_of(std::initializer_list<std::pair<const std::string, QuomValue>> entries) {
  return QuomValue(QuomMap(entries));
}

// A document with auto-commit on, edited and committed as the office does.
class CheckoutTest : public ::testing::Test {
 protected:
  void SetUp() override { doc_.start_auto_commit(); }
  // Recorded batches hold attached handles, and so the document.
  void TearDown() override { (void)doc_.drop_pending_events(); }

  // One commit setting `key` of the map "m"; the history's version after it.
  Frontiers commit_set(std::string_view key, int64_t value) {
    set_in_slot(doc_, map_, key, QuomValue(value));
    commit_and_renew(doc_);
    return latest(doc_);
  }
  QuomValue map_value() const { return values_of(doc_, {map_})[0]; }

  FixedPeerIds peers_{{kPeer, kRenewed}};
  QuomDoc doc_;
  ContainerIdx map_ = root(doc_, "m", ContainerType::Map);
};

TEST_F(CheckoutTest, WithoutTheSlotHeldEveryCheckoutFails) {
  const Frontiers v1 = commit_set("a", 1);
  const Frontiers v2 = commit_set("a", 2);
  const HistoryMark before(doc_);
  // v2 is the state's own version: even that checkout asks for the slot.
  for (const Frontiers& to : {v2, v1, Frontiers()}) {
    SCOPED_TRACE(to.debug_string());
    for (bool shrink : {false, true}) {
      EXPECT_THAT(doc_._checkout_without_emitting(to, shrink), IsErr(kSlotNotHeld));
      EXPECT_THAT(doc_._checkout_without_emitting_with_event(to, shrink, InternalString("o"),
                                                             EventTriggerKind::kImport),
                  IsErr(kSlotNotHeld));
    }
  }
  EXPECT_THAT(doc_._checkout_to_latest_without_commit_with_event(InternalString("o")),
              IsErr(kSlotNotHeld));
  EXPECT_FALSE(doc_.is_detached());
  EXPECT_EQ(state_version(doc_), v2);
  EXPECT_EQ(map_value(), map_of({{"a", 2}}));
  EXPECT_EQ(HistoryMark(doc_), before);
}

TEST_F(CheckoutTest, ACheckoutToTheStatesOwnVersionOnlySetsTheDetachedFlag) {
  const Frontiers v1 = commit_set("a", 1);
  const Frontiers v2 = commit_set("a", 2);
  Subscription events = doc_.subscribe_root([](const DiffEvent&) {});

  doc_.inner()->detached.store(true);
  ASSERT_THAT(checkout(doc_, v2), IsOk());
  EXPECT_FALSE(doc_.is_detached());  // the latest version
  EXPECT_TRUE(doc_.drop_pending_events().empty());

  ASSERT_THAT(checkout(doc_, v1), IsOk());
  EXPECT_EQ(doc_.drop_pending_events().size(), 1u);
  doc_.inner()->detached.store(false);
  ASSERT_THAT(checkout(doc_, v1), IsOk());
  EXPECT_TRUE(doc_.is_detached());  // an older version
  EXPECT_TRUE(doc_.drop_pending_events().empty());
  EXPECT_EQ(state_version(doc_), v1);
  EXPECT_EQ(map_value(), map_of({{"a", 1}}));
}

TEST_F(CheckoutTest, ATargetThatShrinksToTheStatesVersionLeavesTheFlagAlone) {
  const Frontiers v1 = commit_set("a", 1);
  // Another peer's change on top of v1, checked out: the state shows {0@9}.
  Change remote;
  remote.id = ID{9, 0};
  remote.lamport = 1;
  remote.deps = v1;
  remote.ops.push(Op{0, map_, MapSet{InternalString("b"), QuomValue(2)}});
  receive(doc_, std::move(remote));
  const Frontiers v2(ID{9, 0});
  ASSERT_THAT(checkout(doc_, v2), IsOk());
  ASSERT_EQ(state_version(doc_), v2);
  // {0@7, 0@9} shrinks to {0@9}, the state's version.
  const Frontiers both(std::vector<ID>{*v1.as_single(), ID{9, 0}});
  ASSERT_EQ(both.size(), 2u);
  for (bool flag : {true, false}) {
    doc_.inner()->detached.store(flag);
    ASSERT_THAT(checkout(doc_, both, /*shrink=*/true), IsOk());
    EXPECT_EQ(doc_.is_detached(), flag);
    EXPECT_EQ(state_version(doc_), v2);
  }
  EXPECT_EQ(map_value(), map_of({{"a", 1}, {"b", 2}}));
  doc_.inner()->detached.store(false);
}

TEST_F(CheckoutTest, TargetIdsOutsideTheHistoryFailWithTheFirstSuchId) {
  commit_set("a", 1);
  const Frontiers v2 = commit_set("a", 2);  // counters 0 and 1 of kPeer
  const HistoryMark before(doc_);
  struct Case {
    const char* what;
    std::vector<ID> target;
    bool shrink;
    ID missing;
  };
  const Case cases[] = {
      {"the counter one past the peer's last op", {ID{kPeer, 2}}, false, ID{kPeer, 2}},
      {"a negative counter", {ID{kPeer, -1}}, false, ID{kPeer, -1}},
      {"a peer the history lacks", {ID{99, 0}}, false, ID{99, 0}},
      {"a lacking peer beside a known id", {ID{kPeer, 0}, ID{99, 0}}, false, ID{99, 0}},
      {"a lacking peer in a set to shrink", {ID{kPeer, 0}, ID{99, 0}}, true, ID{99, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THAT(checkout(doc_, Frontiers(c.target), c.shrink),
                IsErr(QuomError::FrontiersNotFound{c.missing}));
    EXPECT_FALSE(doc_.is_detached());
    EXPECT_EQ(state_version(doc_), v2);
    EXPECT_EQ(map_value(), map_of({{"a", 2}}));
    EXPECT_EQ(HistoryMark(doc_), before);
  }
}

TEST_F(CheckoutTest, ARefusedStateChangeLeavesTheStateAndOnlySetsTheFlag) {
  const Frontiers v1 = commit_set("a", 1);
  const Frontiers v2 = commit_set("a", 2);
  const HistoryMark before(doc_);
  {
    // The slot still holds its open transaction, and the state takes no diff while one is open.
    auto slot = doc_.inner()->txn->lock();
    ASSERT_TRUE(slot->has_value());
    EXPECT_THAT(
        doc_._checkout_without_emitting(v1, false),
        IsErr(QuomError::TransactionError{"apply_diff should not be called in a transaction"}));
  }
  EXPECT_TRUE(doc_.is_detached());
  EXPECT_EQ(state_version(doc_), v2);
  EXPECT_EQ(map_value(), map_of({{"a", 2}}));
  EXPECT_EQ(HistoryMark(doc_), before);
  doc_.inner()->detached.store(false);
}

TEST_F(CheckoutTest, BatchesWaitForEmitAndTheCheckoutToTheLatestDeliversAnImport) {
  const Frontiers v1 = commit_set("a", 1);
  const Frontiers v2 = commit_set("a", 2);
  std::vector<std::pair<std::string, EventTriggerKind>> seen;
  Subscription events = doc_.subscribe_root(
      [&](const DiffEvent& e) { seen.emplace_back(std::string(e.from.origin.str()), e.from.by); });

  ASSERT_THAT(checkout(doc_, v1), IsOk());
  EXPECT_TRUE(seen.empty());
  std::vector<DocDiff> dropped = doc_.drop_pending_events();
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].origin, InternalString("checkout"));
  EXPECT_EQ(dropped[0].by, EventTriggerKind::kCheckout);
  EXPECT_EQ(dropped[0].from, v2);
  EXPECT_EQ(dropped[0].to, v1);
  ASSERT_EQ(dropped[0].diff.size(), 1u);
  EXPECT_EQ(dropped[0].diff[0].id, ContainerID::new_root("m", ContainerType::Map));

  // Back to the latest version through the plain checkout: still flagged.
  ASSERT_THAT(checkout(doc_, latest(doc_)), IsOk());
  EXPECT_TRUE(doc_.is_detached());
  EXPECT_TRUE(seen.empty());
  doc_.emit_events();
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, EventTriggerKind>>{
                      {"checkout", EventTriggerKind::kCheckout}}));

  ASSERT_THAT(checkout(doc_, v1), IsOk());
  EXPECT_EQ(doc_.drop_pending_events().size(), 1u);
  ASSERT_THAT(checkout_to_latest(doc_, "load"), IsOk());
  EXPECT_FALSE(doc_.is_detached());
  EXPECT_EQ(seen.back(), std::make_pair(std::string("load"), EventTriggerKind::kImport));
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_TRUE(doc_.drop_pending_events().empty());
  EXPECT_EQ(map_value(), map_of({{"a", 2}}));
}

TEST_F(CheckoutTest, AnOlderVersionIsReadOnlyUntilTheLatestIsCheckedOutAgain) {
  TextHandler text = *doc_.try_get_text("t");
  ASSERT_THAT(text.insert(0, "ab", PosType::kUnicode), IsOk());
  commit_and_renew(doc_);
  const Frontiers v1 = latest(doc_);
  ASSERT_THAT(text.insert(2, "cd", PosType::kUnicode), IsOk());
  commit_and_renew(doc_);

  ASSERT_THAT(checkout(doc_, v1), IsOk());
  EXPECT_EQ(text.to_string(), "ab");
  EXPECT_TRUE(doc_.is_readonly_detached());
  EXPECT_THAT(text.insert(0, "x", PosType::kUnicode), IsErr(QuomError::AutoCommitNotStarted{}));
  EXPECT_FALSE(doc_.inner()->txn->lock()->has_value());
  EXPECT_FALSE(in_transaction(doc_));

  ASSERT_THAT(checkout_to_latest(doc_, ""), IsOk());
  EXPECT_FALSE(doc_.is_detached());
  EXPECT_EQ(doc_.peer_id(), kPeer);  // detached editing is off: the peer stays
  EXPECT_EQ(text.to_string(), "abcd");
  ASSERT_THAT(text.insert(0, "x", PosType::kUnicode), IsOk());
  commit_and_renew(doc_);
  EXPECT_EQ(text.to_string(), "xabcd");
  EXPECT_EQ(doc_.oplog_vv(), (VersionVector{{kPeer, 5}}));
}

TEST_F(CheckoutTest, WithDetachedEditingTheCheckoutToTheLatestTakesANewPeer) {
  const Frontiers v1 = commit_set("a", 1);
  commit_set("a", 2);
  doc_.set_detached_editing(true);
  std::vector<ID> told;
  Subscription peers = doc_.subscribe_peer_id_change([&](const ID& id) {
    told.push_back(id);
    return true;
  });
  {
    auto [pending, slot] = doc_.commit_internal(CommitOptions{}, true);
    ASSERT_THAT(doc_._checkout_without_emitting(v1, false), IsOk());
    EXPECT_TRUE(doc_.is_detached());
    EXPECT_FALSE(doc_.is_readonly_detached());
    EXPECT_EQ(doc_.peer_id(), kPeer);
    ASSERT_THAT(doc_._checkout_to_latest_without_commit_with_event(InternalString("")), IsOk());
  }
  EXPECT_FALSE(doc_.is_detached());
  EXPECT_EQ(doc_.peer_id(), kRenewed);
  EXPECT_EQ(told, (std::vector<ID>{ID{kRenewed, 0}}));
  EXPECT_EQ(map_value(), map_of({{"a", 2}}));
}

// A: "m" gets k = 1 (v1); then a text "t" and a list "l" whose ops cancel out, a mergeable child
// text of "m" whose ops and marker cancel out too, and k = 2 (v2); then k = 3. B and C receive A's
// history into their op logs only.
class CheckoutMaterialiseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a_.start_auto_commit();
    const ContainerIdx m = root(a_, "m", ContainerType::Map);
    set_in_slot(a_, m, "k", QuomValue(1));
    commit_and_renew(a_);
    v1_ = latest(a_);
    // Counters from here: the text's two characters and their deletion, the list's insert and
    // deletion, the child's marker, insert, deletion and the marker's removal, the map's set.
    const Counter base = a_.oplog_vv().get(kPeer);

    TextHandler t = *a_.try_get_text("t");
    ASSERT_THAT(t.insert(0, "ab", PosType::kUnicode), IsOk());
    ASSERT_THAT(t.delete_(0, 2, PosType::kUnicode), IsOk());
    const ContainerIdx l = root(a_, "l", ContainerType::List);
    edit_in_slot(a_, l, RawListOp(RawListOp::Insert{QuomList{QuomValue(1)}, 0}),
                 EventHint::InsertList{1, 0});
    edit_in_slot(a_, l, RawListOp(DeleteSpanWithId{ID{kPeer, base + 4}, DeleteSpan{0, 1}}),
                 EventHint::DeleteList{DeleteSpan{0, 1}});
    // The child lives while its marker is in the map.
    const QuomValue marker = mergeable_marker(plain_[0], "c", ContainerType::Text);
    set_in_slot(a_, m, "c", marker);
    const ContainerIdx child = a_.inner()->arena.register_container(child_);
    edit_in_slot(a_, child, text_insert("x", 0), insert_hint(0, 1));
    edit_in_slot(a_, child, RawListOp(DeleteSpanWithId{ID{kPeer, base + 7}, DeleteSpan{0, 1}}),
                 delete_hint(0, 1));
    edit_in_slot(a_, m, map_set("c", std::nullopt), map_hint("c", std::nullopt));
    set_in_slot(a_, m, "k", QuomValue(2));
    commit_and_renew(a_);
    v2_ = latest(a_);
    set_in_slot(a_, m, "k", QuomValue(3));
    commit_and_renew(a_);
    ASSERT_EQ(a_.oplog_vv(), (VersionVector{{kPeer, 13}}));
  }

  bool has(const QuomDoc& doc, const ContainerID& id) const {
    return doc.inner()->state->lock()->store.contains_id(id);
  }
  std::vector<QuomValue> values(const QuomDoc& doc) const {
    std::vector<ContainerIdx> of;
    for (const ContainerID& id : plain_) of.push_back(doc.inner()->arena.register_container(id));
    return values_of(doc, of);
  }

  FixedPeerIds peers_{{kPeer, 1, 2}};
  QuomDoc a_;
  Frontiers v1_, v2_;
  const ContainerID child_ = ContainerID::new_mergeable(
      ContainerID::new_root("m", ContainerType::Map), "c", ContainerType::Text);
  const std::vector<ContainerID> plain_ = {ContainerID::new_root("m", ContainerType::Map),
                                           ContainerID::new_root("t", ContainerType::Text),
                                           ContainerID::new_root("l", ContainerType::List)};
};

TEST_F(CheckoutMaterialiseTest, OnlyACheckoutToTheLatestMaterialisesTheTouchedPlainRoots) {
  QuomDoc b;
  receive_history(a_, b);
  const HistoryMark received(b);
  ASSERT_TRUE(state_version(b).empty());

  // To v2, older than the latest: the diff touches "t" and "l", whose net diffs are empty.
  ASSERT_THAT(checkout(b, v2_), IsOk());
  EXPECT_TRUE(b.is_detached());
  EXPECT_TRUE(has(b, plain_[0]));
  EXPECT_FALSE(has(b, plain_[1]));
  EXPECT_FALSE(has(b, plain_[2]));
  EXPECT_FALSE(has(b, child_));
  EXPECT_EQ(values_of(b, {b.inner()->arena.register_container(plain_[0])}),
            std::vector<QuomValue>{map_of({{"k", 2}})});

  ASSERT_THAT(checkout(b, latest(b)), IsOk());
  EXPECT_TRUE(b.is_detached());
  for (const ContainerID& id : plain_) EXPECT_TRUE(has(b, id)) << id;
  EXPECT_FALSE(has(b, child_));
  EXPECT_EQ(values(b), values(a_));
  EXPECT_EQ(HistoryMark(b), received);
}

TEST_F(CheckoutMaterialiseTest, TheCheckoutToTheLatestBuildsAReceivedHistorysState) {
  QuomDoc c;
  receive_history(a_, c);
  c.inner()->detached.store(true);  // as the snapshot loader leaves it
  ASSERT_THAT(checkout_to_latest(c, "import"), IsOk());
  EXPECT_FALSE(c.is_detached());
  for (const ContainerID& id : plain_) EXPECT_TRUE(has(c, id)) << id;
  EXPECT_FALSE(has(c, child_));
  EXPECT_EQ(values(c), values(a_));
  EXPECT_EQ(state_version(c), latest(a_));
  // And back to v1 and to the latest again, through the same kept calculator.
  ASSERT_THAT(checkout(c, v1_), IsOk());
  EXPECT_EQ(values_of(c, {c.inner()->arena.register_container(plain_[0])}),
            std::vector<QuomValue>{map_of({{"k", 1}})});
  ASSERT_THAT(checkout_to_latest(c, ""), IsOk());
  EXPECT_EQ(values(c), values(a_));
}

}  // namespace checkout_test_local
}  // namespace
}  // namespace quom
