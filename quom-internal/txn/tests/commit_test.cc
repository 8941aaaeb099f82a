#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-common/mergeable.h"
#include "quom-internal/quom/tests/doc_test_util.h"
#include "quom-internal/state/tests/state_test_util.h"
#include "quom-internal/txn/commit_clock.h"
#include "quom-internal/txn/transaction.h"

namespace quom {
namespace {
namespace commit_test_local {

using ::quom::testing::IsOk;
using namespace ::quom::doc_test;

constexpr PeerID kPeer = 7;
constexpr PeerID kOther = 8;

// While alive, the commit clock reads `millis` milliseconds since the epoch.
class FixedCommitClock {
 public:
  explicit FixedCommitClock(int64_t millis) {
    set_commit_clock_for_test([millis] {
      return std::chrono::system_clock::time_point(std::chrono::milliseconds(millis));
    });
  }
  FixedCommitClock(const FixedCommitClock&) = delete;
  FixedCommitClock& operator=(const FixedCommitClock&) = delete;
  ~FixedCommitClock() { set_commit_clock_for_test(nullptr); }
};

std::shared_ptr<const std::string> message(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

class CommitTest : public ::testing::Test {
 protected:
  // Recorded diffs hold attached handles, and so the document: nothing takes the events out here.
  void TearDown() override {
    auto state = doc_.inner()->state->lock();
    state->recorder.pending.clear();
    state->recorder.events.clear();
  }

  FixedPeerIds peers_{{kPeer, kOther}};
  QuomDoc doc_;
  ContainerIdx text_ = root(doc_, "text", ContainerType::Text);
  ContainerIdx map_ = root(doc_, "map", ContainerType::Map);
  ContainerIdx list_ = root(doc_, "list", ContainerType::List);
  ContainerIdx movable_ = root(doc_, "movable", ContainerType::MovableList);

  void apply(Transaction& txn, ContainerIdx idx, RawOpContent content, EventHint hint) {
    ASSERT_THAT(txn.apply_local_op(idx, std::move(content), std::move(hint), doc_), IsOk());
  }
  // Commits a transaction of one map set.
  void commit_one(std::shared_ptr<const std::string> msg, std::optional<int64_t> timestamp) {
    Transaction txn = open_txn(doc_);
    txn.msg = std::move(msg);
    txn.timestamp = timestamp;
    apply(txn, map_, map_set("k", QuomValue(1)), map_hint("k", QuomValue(1)));
    ASSERT_THAT(txn._commit(), IsOk());
  }
  std::vector<Change> changes() {
    std::vector<Change> out;
    doc_.inner()->oplog->lock()->change_store().visit_all_changes(
        [&](const Change& c) { out.push_back(c); });
    return out;
  }
  void start_recording() { doc_.inner()->state->lock()->start_recording(); }
  // The records the state holds for the open event batch.
  std::vector<InternalDocDiff> pending() { return doc_.inner()->state->lock()->recorder.pending; }
  // The diffs of the only pending record.
  std::vector<InternalContainerDiff> recorded() {
    std::vector<InternalDocDiff> records = pending();
    if (records.size() != 1) ADD_FAILURE() << records.size() << " records";
    if (records.empty()) return {};
    return records[0].diff.get();
  }
};

const Diff& diff_of(const InternalContainerDiff& record) {
  const Diff* diff = record.diff.as_external();
  QUOM_CHECK(diff != nullptr);
  return *diff;
}

TEST_F(CommitTest, AnEmptyTransactionHandsBackItsOptions) {
  start_recording();
  struct Case {
    std::string_view name;
    std::string origin;
    std::optional<InternalString> want_origin;
  };
  const Case kCases[] = {{"with an origin", "undo", InternalString("undo")},
                         {"with the empty origin", "", std::nullopt}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Transaction txn = open_txn(doc_);
    txn.origin = InternalString(c.origin);
    txn.msg = message("m");
    txn.timestamp = 12;
    Result<std::optional<CommitOptions>, QuomError> options = txn._commit();
    ASSERT_THAT(options, IsOk());
    ASSERT_TRUE(options->has_value());
    const CommitOptions& got = **options;
    EXPECT_EQ(got.origin, c.want_origin);
    ASSERT_NE(got.commit_msg, nullptr);
    EXPECT_EQ(*got.commit_msg, "m");
    EXPECT_EQ(got.timestamp, 12);
    EXPECT_TRUE(got.immediate_renew);
    EXPECT_TRUE(txn.finished);
    EXPECT_FALSE(in_transaction(doc_));
  }
  EXPECT_TRUE(doc_.oplog_vv().empty());
  EXPECT_TRUE(changes().empty());
  EXPECT_TRUE(pending().empty());
}

TEST_F(CommitTest, ACommitMakesOneChangeAndMovesTheState) {
  Transaction txn = open_txn(doc_);
  txn.msg = message("typing");
  apply(txn, text_, text_insert("ab", 0), insert_hint(0, 2));
  apply(txn, map_, map_set("k", QuomValue(1)), map_hint("k", QuomValue(1)));
  int called = 0;
  txn.on_commit = [&](const std::shared_ptr<QuomMutex<DocState>>& state,
                      const std::shared_ptr<QuomMutex<OpLog>>& oplog, const IdSpan& span) {
    ++called;
    EXPECT_FALSE(state->is_locked());
    EXPECT_FALSE(oplog->is_locked());
    EXPECT_EQ(span, (IdSpan{kPeer, CounterSpan{0, 3}}));
  };
  Result<std::optional<CommitOptions>, QuomError> committed = txn._commit();
  ASSERT_THAT(committed, IsOk());
  EXPECT_FALSE(committed->has_value());
  EXPECT_EQ(called, 1);
  EXPECT_FALSE(in_transaction(doc_));
  EXPECT_EQ(doc_.inner()->state->lock()->frontiers, Frontiers(ID{kPeer, 2}));

  const std::vector<Change> stored = changes();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].id, (ID{kPeer, 0}));
  EXPECT_EQ(stored[0].lamport, 0u);
  EXPECT_TRUE(stored[0].deps.empty());
  EXPECT_EQ(stored[0].atom_len(), 3u);
  ASSERT_NE(stored[0].commit_msg, nullptr);
  EXPECT_EQ(*stored[0].commit_msg, "typing");

  // A second commit does nothing, and neither does the drop.
  Result<std::optional<CommitOptions>, QuomError> again = txn._commit();
  ASSERT_THAT(again, IsOk());
  EXPECT_FALSE(again->has_value());
  EXPECT_EQ(called, 1);
  EXPECT_EQ(doc_.oplog_vv(), (VersionVector{{kPeer, 3}}));

  // The next transaction starts one past the change.
  Transaction next = open_txn(doc_);
  EXPECT_EQ(next.start_counter, 3);
  EXPECT_EQ(next.start_lamport, 3);
  EXPECT_EQ(next.frontiers, Frontiers(ID{kPeer, 2}));
}

TEST_F(CommitTest, AnEmptyTransactionDoesNotCallItsCallback) {
  Transaction txn = open_txn(doc_);
  bool called = false;
  txn.on_commit = [&](const auto&, const auto&, const IdSpan&) { called = true; };
  ASSERT_THAT(txn._commit(), IsOk());
  EXPECT_FALSE(called);
}

TEST_F(CommitTest, ATransactionOfADroppedDocumentIsNotCommitted) {
  std::optional<QuomDoc> gone{QuomDoc()};
  const ContainerIdx text = root(*gone, "text", ContainerType::Text);
  std::optional<Transaction> txn(open_txn(*gone));
  ASSERT_THAT(txn->apply_local_op(text, text_insert("a", 0), insert_hint(0, 1), *gone), IsOk());
  gone.reset();
  Result<std::optional<CommitOptions>, QuomError> committed = txn->_commit();
  ASSERT_THAT(committed, IsOk());
  EXPECT_FALSE(committed->has_value());
  EXPECT_FALSE(txn->finished);
  txn.reset();  // nothing to commit into either
}

TEST_F(CommitTest, DroppingAnOpenTransactionCommitsIt) {
  {
    Transaction txn = open_txn(doc_);
    apply(txn, map_, map_set("k", QuomValue(1)), map_hint("k", QuomValue(1)));
  }
  EXPECT_EQ(changes().size(), 1u);
  EXPECT_FALSE(in_transaction(doc_));

  // Assigning over an open transaction drops it as well.
  QuomDoc other;
  const ContainerIdx other_map = root(other, "map", ContainerType::Map);
  Transaction txn = open_txn(doc_);
  apply(txn, map_, map_set("j", QuomValue(2)), map_hint("j", QuomValue(2)));
  txn = open_txn(other);
  EXPECT_EQ(doc_.oplog_vv(), (VersionVector{{kPeer, 2}}));
  EXPECT_FALSE(in_transaction(doc_));
  EXPECT_THAT(
      txn.apply_local_op(other_map, map_set("k", QuomValue(3)), map_hint("k", QuomValue(3)), other),
      IsOk());
}

TEST_F(CommitTest, TimestampsComeFromTheRequestTheClockAndTheDependencies) {
  // A received change stamped 100 that the state shows.
  Change received = received_change(doc_, kOther, 0, 0, 1);
  received.timestamp = 100;
  receive(doc_, std::move(received));
  struct Case {
    std::string_view name;
    bool on_received;  // the transaction depends on the received change
    bool record;
    std::optional<int64_t> requested;
    int64_t clock_ms;
    int64_t want;
  };
  const Case kCases[] = {
      {"no history, nothing requested", false, false, std::nullopt, 0, 0},
      {"the dependency's timestamp", true, false, std::nullopt, 0, 100},
      {"a request below the dependency", true, false, 50, 0, 100},
      {"a request above it", true, false, 200, 0, 200},
      {"the clock rounding down", false, true, std::nullopt, 1'700'000'000'499, 1'700'000'000},
      {"the clock rounding up", false, true, std::nullopt, 1'700'000'000'500, 1'700'000'001},
      {"a request before the clock", false, true, 7, 1'700'000'000'500, 7},
  };
  PeerID next_peer = 100;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FixedCommitClock clock(c.clock_ms);
    doc_.inner()->config.record_timestamp->store(c.record);
    doc_.inner()->state->lock()->frontiers = c.on_received ? Frontiers(ID{kOther, 0}) : Frontiers();
    // A new peer for each case, so that no commit folds into another.
    doc_.inner()->peer->store(next_peer++);
    Transaction txn = open_txn(doc_);
    txn.timestamp = c.requested;
    apply(txn, map_, map_set("k", QuomValue(1)), map_hint("k", QuomValue(1)));
    const ID id{txn.peer, 0};
    ASSERT_THAT(txn._commit(), IsOk());
    std::optional<BlockChangeRef> change =
        doc_.inner()->oplog->lock()->change_store().get_change(id);
    ASSERT_TRUE(change.has_value());
    EXPECT_EQ((*change)->timestamp, c.want);
  }
}

TEST(CommitClockDeathTest, ATimeBeforeTheEpochStops) {
  EXPECT_DEATH((void)commit_timestamp_at(
                   std::chrono::system_clock::time_point(std::chrono::milliseconds(-1))),
               "called `Result::unwrap\\(\\)` on an `Err` value");
}

TEST_F(CommitTest, SamePeerCommitsFoldUnlessTheirMessagesDiffer) {
  struct Case {
    std::string_view name;
    std::shared_ptr<const std::string> first;
    std::shared_ptr<const std::string> second;
    int64_t second_timestamp;
    size_t want_changes;
  };
  const Case kCases[] = {
      {"no message", nullptr, nullptr, 1000, 1},
      {"the same message", message("m"), message("m"), 1000, 1},
      {"another message", message("m"), message("n"), 0, 2},
      {"more than the interval apart", nullptr, nullptr, 1001, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    doc_ = QuomDoc();
    doc_.inner()->peer->store(kPeer);
    map_ = root(doc_, "map", ContainerType::Map);
    commit_one(c.first, 0);
    commit_one(c.second, c.second_timestamp);
    EXPECT_EQ(changes().size(), c.want_changes);
    EXPECT_EQ(doc_.oplog_vv(), (VersionVector{{kPeer, 2}}));
  }
}

TEST_F(CommitTest, AChangeSplitIntoBlocksKeepsEveryOpAndLeavesNoStorageBehind) {
  // Distinct keys, so that no two ops merge: the change passes a block's size many times over.
  constexpr int kOps = 3000;
  Transaction txn = open_txn(doc_);
  for (int i = 0; i < kOps; ++i) {
    const std::string key = "k" + std::to_string(i);
    apply(txn, map_, map_set(key, QuomValue(int64_t{i})), map_hint(key, QuomValue(int64_t{i})));
  }
  ASSERT_GE(txn.local_ops().capacity(), size_t{kOps});
  ASSERT_THAT(txn._commit(), IsOk());
  // A bulk load's storage would stay with the document for every later transaction.
  EXPECT_LT(txn.local_ops().capacity(), size_t{kOps} / 10);

  const std::vector<Change> stored = changes();
  ASSERT_GT(stored.size(), 1u);
  Counter next{0};
  for (const Change& piece : stored) {
    EXPECT_EQ(piece.id, (ID{kPeer, next}));
    next += static_cast<Counter>(piece.atom_len());
  }
  EXPECT_EQ(next, Counter{kOps});
  EXPECT_EQ(doc_.oplog_vv(), (VersionVector{{kPeer, kOps}}));
  for (int i : {0, kOps / 2, kOps - 1}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(doc_.inner()->state->lock()->store.map_get(map_, "k" + std::to_string(i)),
              std::optional<QuomValue>(QuomValue(int64_t{i})));
  }
}

TEST_F(CommitTest, TypingInOneTransactionIsOneTextDiffWithoutARetain) {
  start_recording();
  Transaction txn = open_txn(doc_);
  txn.origin = InternalString("keys");
  apply(txn, text_, text_insert("ab", 0), insert_hint(0, 2));
  apply(txn, text_, text_insert("c", 2), insert_hint(2, 1));
  ASSERT_THAT(txn._commit(), IsOk());

  std::vector<InternalDocDiff> records = pending();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].origin, InternalString("keys"));
  EXPECT_EQ(records[0].by, EventTriggerKind::kLocal);
  EXPECT_EQ(records[0].new_version.get(), Frontiers(ID{kPeer, 2}));
  const std::vector<InternalContainerDiff>& diffs = records[0].diff.get();
  ASSERT_EQ(diffs.size(), 1u);
  EXPECT_EQ(diffs[0].idx, text_);
  EXPECT_EQ(diffs[0].mode, DiffMode::kLinear);
  EXPECT_FALSE(diffs[0].revived);
  const TextDiff* text = diff_of(diffs[0]).as_text();
  ASSERT_NE(text, nullptr);
  ASSERT_EQ(text->item_count(), 1u);
  const auto* insert = text->begin()->as_replace();
  ASSERT_NE(insert, nullptr);
  EXPECT_EQ(insert->value.text().bytes(), "abc");
  EXPECT_EQ(insert->del, 0u);
  EXPECT_TRUE(insert->attr.is_empty());
}

TEST_F(CommitTest, EachContainerGetsItsDiffsInIndexOrderWithItsOwnOpsLamport) {
  start_recording();
  Transaction txn = open_txn(doc_);
  // The map first, then the text: the diffs follow the containers' order, not the ops'.
  apply(txn, map_, map_set("k", QuomValue(1)), map_hint("k", QuomValue(1)));
  apply(txn, text_, text_insert("0123456789", 0), insert_hint(0, 10));
  apply(txn, map_, map_set("j", std::nullopt), map_hint("j", std::nullopt));
  apply(txn, text_, text_delete(kPeer, 4, 1), delete_hint(4, 1));
  apply(txn, text_, text_delete(kPeer, 3, 1), delete_hint(3, 1));
  ASSERT_THAT(txn._commit(), IsOk());

  const std::vector<InternalContainerDiff> diffs = recorded();
  ASSERT_EQ(diffs.size(), 4u);
  EXPECT_EQ(diffs[0].idx, text_);
  EXPECT_EQ(diffs[1].idx, text_);
  EXPECT_EQ(diffs[2].idx, map_);
  EXPECT_EQ(diffs[3].idx, map_);
  TextDiff typed;
  typed.push_insert(TextDeltaValue(StringSlice::owned("0123456789")));
  EXPECT_EQ(*diff_of(diffs[0]).as_text(), typed);
  // Two backspaces: positions 4 and 3 deleted.
  TextDiff erased;
  erased.push_retain(3).push_delete(2);
  EXPECT_EQ(*diff_of(diffs[1]).as_text(), erased);

  const ResolvedMapValue<ValueOrHandler>& set = diff_of(diffs[2]).as_map()->updated.at("k");
  EXPECT_EQ(set.value, ValueOrHandler(QuomValue(1)));
  EXPECT_EQ(set.idlp, (IdLp{kPeer, 0}));
  // The deletion is the op at counter 11.
  const ResolvedMapValue<ValueOrHandler>& deleted = diff_of(diffs[3]).as_map()->updated.at("j");
  EXPECT_FALSE(deleted.value.has_value());
  EXPECT_EQ(deleted.idlp, (IdLp{kPeer, 11}));
}

TEST_F(CommitTest, AListInsertOfOneOpIsOneListDiffWithChildHandles) {
  start_recording();
  Transaction txn = open_txn(doc_);
  const ContainerID child = ContainerID::new_normal(ID{kPeer, 1}, ContainerType::Text);
  apply(txn, list_,
        RawListOp(RawListOp::Insert{QuomList{QuomValue(1), QuomValue(child), QuomValue(3)}, 0}),
        EventHint::InsertList{3, 0});
  ASSERT_EQ(txn.local_ops().size(), 1u);
  ASSERT_THAT(txn._commit(), IsOk());

  const std::vector<InternalContainerDiff> diffs = recorded();
  ASSERT_EQ(diffs.size(), 1u);
  const ListDiff* list = diff_of(diffs[0]).as_list();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->item_count(), 1u);
  const auto& values = list->begin()->as_replace()->value;
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0], ValueOrHandler(QuomValue(1)));
  ASSERT_TRUE(values[1].is_handler());
  EXPECT_EQ(values[1].as_handler()->id(), child);
  EXPECT_EQ(values[1].as_handler()->idx(), doc_.inner()->arena.register_container(child));
  EXPECT_EQ(values[2], ValueOrHandler(QuomValue(3)));
}

TEST_F(CommitTest, ListInsertsOfSeveralOpsGiveOneDiffPerOp) {
  start_recording();
  Transaction txn = open_txn(doc_);
  // A map op between the two inserts keeps them apart in the change, while their hints merge.
  apply(txn, list_, RawListOp(RawListOp::Insert{QuomList{QuomValue(1), QuomValue(2)}, 0}),
        EventHint::InsertList{2, 0});
  apply(txn, map_, map_set("k", QuomValue(1)), map_hint("k", QuomValue(1)));
  apply(txn, list_, RawListOp(RawListOp::Insert{QuomList{QuomValue(3)}, 2}),
        EventHint::InsertList{1, 2});
  ASSERT_EQ(txn.event_hints.at(list_).size(), 1u);
  ASSERT_THAT(txn._commit(), IsOk());

  const std::vector<InternalContainerDiff> diffs = recorded();
  // The map's diff first: it is the older container.
  ASSERT_EQ(diffs.size(), 3u);
  EXPECT_EQ(diffs[0].idx, map_);
  const ListDiff* first = diff_of(diffs[1]).as_list();
  const ListDiff* second = diff_of(diffs[2]).as_list();
  ASSERT_TRUE(first != nullptr && second != nullptr);
  EXPECT_EQ(state_test::apply_list_diff({}, *first), (QuomList{1, 2}));
  EXPECT_EQ(state_test::apply_list_diff(QuomList{1, 2}, *second), (QuomList{1, 2, 3}));
}

// The insertion is marked as a move, as the import's event of the op is.
TEST_F(CommitTest, AMoveIsTheDeletionComposedWithTheInsertionMarkedAsAMove) {
  {
    Transaction txn = open_txn(doc_);
    apply(txn, movable_,
          RawListOp(RawListOp::Insert{QuomList{QuomValue(1), QuomValue(2), QuomValue(3)}, 0}),
          EventHint::InsertList{3, 0});
  }
  start_recording();
  Transaction txn = open_txn(doc_);
  apply(txn, movable_, RawListOp(RawListOp::Move{0, IdLp{kPeer, 0}, 2}),
        EventHint::Move{QuomValue(1), 0, 2});
  ASSERT_THAT(txn._commit(), IsOk());

  const std::vector<InternalContainerDiff> diffs = recorded();
  ASSERT_EQ(diffs.size(), 1u);
  ListDiff deleted;
  deleted.push_delete(1);
  ListDiff inserted;
  inserted.push_retain(2).push_insert(delta::ListDeltaValue<ValueOrHandler>({QuomValue(1)}),
                                      delta::ListDeltaMeta{.from_move = true});
  deleted.compose(inserted);
  EXPECT_EQ(*diff_of(diffs[0]).as_list(), deleted);
  EXPECT_EQ(state_test::apply_list_diff(QuomList{1, 2, 3}, deleted), (QuomList{2, 3, 1}));
}

TEST_F(CommitTest, SetsMarksAndMergeableChildrenInDiffs) {
  start_recording();
  Transaction txn = open_txn(doc_);
  apply(txn, text_, text_insert("abc", 0), insert_hint(0, 3));
  const InternalString bold("bold");
  apply(
      txn, text_,
      RawListOp(RawListOp::StyleStart{1, 3, bold, QuomValue(true),
                                      TextStyleInfoFlag::from_expand(StyleExpand::kAfter, false)}),
      EventHint::Mark{1, 3, Style{bold, QuomValue(true)}});
  apply(txn, text_, RawListOp(RawListOp::StyleEnd{}), EventHint::MarkEnd{});
  const ContainerID map_id = ContainerID::new_root("map", ContainerType::Map);
  apply(txn, map_, map_set("t", mergeable_marker(map_id, "t", ContainerType::Text)),
        map_hint("t", mergeable_marker(map_id, "t", ContainerType::Text)));
  apply(txn, movable_, RawListOp(RawListOp::Insert{QuomList{QuomValue(1)}, 0}),
        EventHint::InsertList{1, 0});
  apply(txn, movable_, RawListOp(RawListOp::Set{IdLp{kPeer, 6}, QuomValue(9)}),
        EventHint::SetList{0, QuomValue(9)});
  ASSERT_THAT(txn._commit(), IsOk());

  const std::vector<InternalContainerDiff> diffs = recorded();
  // Text: the insert and the mark (the mark's end gives nothing); map; movable list: insert, set.
  ASSERT_EQ(diffs.size(), 5u);
  TextDiff styled;
  styled.push_retain(1).push_retain(2, delta::TextMeta{QuomMap{{"bold", QuomValue(true)}}});
  EXPECT_EQ(*diff_of(diffs[1]).as_text(), styled);

  const ResolvedMapValue<ValueOrHandler>& child = diff_of(diffs[2]).as_map()->updated.at("t");
  ASSERT_TRUE(child.value.has_value());
  ASSERT_TRUE(child.value->is_handler());
  EXPECT_EQ(child.value->as_handler()->id(),
            ContainerID::new_mergeable(map_id, "t", ContainerType::Text));

  EXPECT_EQ(state_test::apply_list_diff(QuomList{1}, *diff_of(diffs[4]).as_list()), (QuomList{9}));
}

TEST_F(CommitTest, WithoutRecordingNoDiffIsBuilt) {
  Transaction txn = open_txn(doc_);
  apply(txn, text_, text_insert("ab", 0), insert_hint(0, 2));
  ASSERT_THAT(txn._commit(), IsOk());
  EXPECT_TRUE(pending().empty());
  // A batch started later holds nothing of it.
  start_recording();
  EXPECT_TRUE(pending().empty());
}

TEST_F(CommitTest, ACallbackWhileTheSlotIsLockedStops) {
  EXPECT_DEATH(
      {
        Transaction txn = open_txn(doc_);
        apply(txn, map_, map_set("k", QuomValue(1)), map_hint("k", QuomValue(1)));
        txn.on_commit = [](const auto&, const auto&, const IdSpan&) {};
        auto slot = doc_.inner()->txn->lock();
        (void)txn._commit();
      },
      "assertion failed: !doc.txn.is_locked\\(\\)");
}

TEST_F(CommitTest, HintsThatDoNotPairWithTheOpsStop) {
  start_recording();
  EXPECT_DEATH(
      {
        Transaction txn = open_txn(doc_);
        apply(txn, text_, text_insert("ab", 0), insert_hint(0, 2));
        txn.event_hints.at(text_)[0] = insert_hint(0, 3);
        (void)txn._commit();
      },
      "internal error: entered unreachable code: Op/hint length mismatch: InsertText \\{ pos: 0, "
      "event_len: 3, unicode_len: 3");
  EXPECT_DEATH(
      {
        Transaction txn = open_txn(doc_);
        apply(txn, text_, text_insert("ab", 0), insert_hint(0, 2));
        txn.event_hints.at(text_).clear();
        (void)txn._commit();
      },
      "internal error: entered unreachable code: Missing hint for op");
}

}  // namespace commit_test_local
}  // namespace
}  // namespace quom
