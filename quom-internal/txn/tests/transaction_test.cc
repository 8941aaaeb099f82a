#include "quom-internal/txn/transaction.h"

#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/oplog/change_store/block_decode.h"
#include "quom-internal/quom/tests/doc_test_util.h"
#include "quom-internal/state/richtext_container_state.h"
#include "quom-internal/utils/kv_wrapper.h"

namespace quom {
namespace {
namespace transaction_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using namespace ::quom::doc_test;

constexpr PeerID kPeer = 7;
constexpr PeerID kOther = 8;
constexpr std::string_view kOverflow = "Counter or Lamport overflow: the op would pass 2147483647";

class TransactionTest : public ::testing::Test {
 protected:
  FixedPeerIds peers_{{kPeer, kOther}};
  QuomDoc doc_;
  ContainerIdx text_ = root(doc_, "text", ContainerType::Text);
  ContainerIdx text2_ = root(doc_, "text2", ContainerType::Text);
  ContainerIdx map_ = root(doc_, "map", ContainerType::Map);

  static const std::vector<EventHint>& hints(const Transaction& txn, ContainerIdx idx) {
    static const std::vector<EventHint> kNone;
    auto it = txn.event_hints.find(idx);
    return it == txn.event_hints.end() ? kNone : it->second;
  }
  static const EventHint::InsertText& insert_at(const Transaction& txn, ContainerIdx idx,
                                                size_t i) {
    return *hints(txn, idx).at(i).get_if<EventHint::InsertText>();
  }
  QuomValue text_value() {
    return doc_.inner()->state->lock()->store.get_or_create_imm(text_).get_value();
  }
  Frontiers state_frontiers() { return doc_.inner()->state->lock()->frontiers; }
};

TEST_F(TransactionTest, AFreshDocumentStartsAtCounterZeroAndLamportZero) {
  Transaction txn = open_txn(doc_);
  EXPECT_EQ(txn.peer, kPeer);
  EXPECT_EQ(txn.start_counter, 0);
  EXPECT_EQ(txn.next_counter, 0);
  EXPECT_EQ(txn.start_lamport, 0);
  EXPECT_EQ(txn.next_lamport, 0);
  EXPECT_TRUE(txn.frontiers.empty());
  EXPECT_TRUE(txn.origin.str().empty());
  EXPECT_TRUE(in_transaction(doc_));
}

TEST_F(TransactionTest, OpsTakeConsecutiveIdsAndMoveTheVersion) {
  Transaction txn = open_txn(doc_);
  ASSERT_THAT(txn.apply_local_op(text_, text_insert("ab", 0), insert_hint(0, 2), doc_), IsOk());
  ASSERT_THAT(
      txn.apply_local_op(map_, map_set("k", QuomValue(1)), map_hint("k", QuomValue(1)), doc_),
      IsOk());
  EXPECT_EQ(txn.next_counter, 3);
  EXPECT_EQ(txn.next_lamport, 3);
  EXPECT_EQ(txn.local_ops().size(), 2u);
  EXPECT_EQ(text_value(), QuomValue("ab"));
  EXPECT_EQ(state_frontiers(), Frontiers(ID{kPeer, 2}));
  EXPECT_EQ(doc_.oplog_vv(), (VersionVector{{kPeer, 3}}));
  EXPECT_EQ(doc_.inner()->oplog->lock()->visible_op_count()->load(), 3);
}

TEST_F(TransactionTest, TypingMergesIntoOneInsertHintAndAJumpStartsAnother) {
  Transaction txn = open_txn(doc_);
  for (uint32_t i = 0; i < 3; ++i) {
    ASSERT_THAT(txn.apply_local_op(text_, text_insert(std::string(1, char('a' + i)), i),
                                   insert_hint(i, 1), doc_),
                IsOk());
  }
  ASSERT_EQ(hints(txn, text_).size(), 1u);
  EXPECT_EQ(insert_at(txn, text_, 0).pos, 0u);
  EXPECT_EQ(insert_at(txn, text_, 0).event_len, 3u);
  EXPECT_EQ(insert_at(txn, text_, 0).unicode_len, 3u);
  // The ops were joined as well: one text insert of three atoms.
  EXPECT_EQ(txn.local_ops().size(), 1u);

  ASSERT_THAT(txn.apply_local_op(text_, text_insert("x", 3), insert_hint(10, 1), doc_), IsOk());
  ASSERT_EQ(hints(txn, text_).size(), 2u);
  EXPECT_EQ(insert_at(txn, text_, 1).pos, 10u);
}

TEST_F(TransactionTest, RepeatedDeletesMergeIntoOneSpan) {
  Transaction txn = open_txn(doc_);
  ASSERT_THAT(
      txn.apply_local_op(text_, text_insert("0123456789abcdef", 0), insert_hint(0, 16), doc_),
      IsOk());
  // Backspace three times: the characters at 4, 3 and 2.
  for (int64_t pos : {4, 3, 2}) {
    ASSERT_THAT(txn.apply_local_op(text_, text_delete(kPeer, pos, 1), delete_hint(pos, 1), doc_),
                IsOk());
  }
  // Delete three times at 5.
  for (int i = 0; i < 3; ++i) {
    ASSERT_THAT(txn.apply_local_op(text_, text_delete(kPeer, 5, 1), delete_hint(5, 1), doc_),
                IsOk());
  }
  EXPECT_EQ(text_value(), QuomValue("01567bcdef"));
  ASSERT_EQ(hints(txn, text_).size(), 3u);
  const auto* back = hints(txn, text_)[1].get_if<EventHint::DeleteText>();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->span, (DeleteSpan{4, -3}));
  EXPECT_EQ(back->unicode_len, 3u);
  const auto* fwd = hints(txn, text_)[2].get_if<EventHint::DeleteText>();
  ASSERT_NE(fwd, nullptr);
  EXPECT_EQ(fwd->span, (DeleteSpan{5, 3}));
  EXPECT_EQ(fwd->unicode_len, 3u);
}

TEST_F(TransactionTest, AnInsertWithOtherStylesStartsANewHint) {
  Transaction txn = open_txn(doc_);
  ASSERT_THAT(txn.apply_local_op(text_, text_insert("ab", 0), insert_hint(0, 2), doc_), IsOk());
  StyleMeta bold;
  bold.map.emplace(InternalString("bold"), StyleMetaItem{1, kPeer, QuomValue(true)});
  ASSERT_THAT(txn.apply_local_op(text_, text_insert("c", 2), insert_hint(2, 1, bold), doc_),
              IsOk());
  ASSERT_EQ(hints(txn, text_).size(), 2u);
  EXPECT_EQ(insert_at(txn, text_, 1).styles, bold);
}

TEST_F(TransactionTest, InterleavedContainersKeepOneHintListEach) {
  Transaction txn = open_txn(doc_);
  for (uint32_t i = 0; i < 2; ++i) {
    ASSERT_THAT(txn.apply_local_op(text_, text_insert("a", i), insert_hint(i, 1), doc_), IsOk());
    ASSERT_THAT(txn.apply_local_op(text2_, text_insert("b", i), insert_hint(i, 1), doc_), IsOk());
  }
  for (ContainerIdx idx : {text_, text2_}) {
    ASSERT_EQ(hints(txn, idx).size(), 1u);
    EXPECT_EQ(insert_at(txn, idx, 0).event_len, 2u);
  }
  // The ops alternate between the containers, so none of them joined.
  EXPECT_EQ(txn.local_ops().size(), 4u);
}

TEST_F(TransactionTest, RefusedOpsLeaveTheTransactionAsItWas) {
  Transaction txn = open_txn(doc_);
  ASSERT_THAT(txn.apply_local_op(text_, text_insert("ab", 0), insert_hint(0, 2), doc_), IsOk());

  QuomDoc other;  // peer kOther
  ContainerIdx tree = root(doc_, "tree", ContainerType::Tree);
  // A child map, then its key overwritten: the child is deleted.
  const ContainerID child = ContainerID::new_normal(ID{kPeer, 2}, ContainerType::Map);
  ASSERT_THAT(txn.apply_local_op(map_, map_set("c", QuomValue(child)),
                                 map_hint("c", QuomValue(child)), doc_),
              IsOk());
  ASSERT_THAT(
      txn.apply_local_op(map_, map_set("c", std::nullopt), map_hint("c", std::nullopt), doc_),
      IsOk());
  const ContainerIdx child_idx = doc_.inner()->arena.register_container(child);
  const Frontiers frontiers_before = state_frontiers();
  const VersionVector vv_before = doc_.oplog_vv();
  const size_t map_hints_before = hints(txn, map_).size();

  struct Case {
    std::string_view name;
    ContainerIdx container;
    RawOpContent content;
    EventHint hint;
    const QuomDoc* doc;
    QuomError error;
  };
  const std::vector<Case> cases = {
      {"handle of another document", text_, text_insert("x", 2), insert_hint(2, 1), &other,
       QuomError::UnmatchedContext{kPeer, kOther}},
      {"deleted container", child_idx, map_set("k", QuomValue(1)), map_hint("k", QuomValue(1)),
       &doc_, QuomError::ContainerDeleted(child)},
      {"refused by the state", tree,
       std::make_shared<const TreeOp>(
           TreeOp{TreeOp::Create{TreeID{kPeer, 4}, TreeID{99, 1}, FractionalIndex()}}),
       EventHint::Tree{}, &doc_,
       QuomTreeError(QuomTreeError::TreeNodeParentNotFound{TreeID{99, 1}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(txn.apply_local_op(c.container, c.content, c.hint, *c.doc), IsErr(c.error));
    EXPECT_EQ(txn.next_counter, 4);
    EXPECT_EQ(txn.next_lamport, 4);
    EXPECT_EQ(txn.local_ops().size(), 3u);
    EXPECT_EQ(hints(txn, text_).size(), 1u);
    EXPECT_EQ(hints(txn, map_).size(), map_hints_before);
    EXPECT_EQ(hints(txn, tree).size(), 0u);
    EXPECT_EQ(state_frontiers(), frontiers_before);
    EXPECT_EQ(doc_.oplog_vv(), vv_before);
  }
  EXPECT_EQ(text_value(), QuomValue("ab"));
}

// A handle makes its op from the state it reads under the same locks: what it reads is the state
// the op applies to, and a refusal or no op at all leaves everything as it was.
TEST_F(TransactionTest, AnOpMadeUnderTheLocksSeesTheStateItAppliesTo) {
  Transaction txn = open_txn(doc_);
  using MadeOp = OpSlot<Transaction::LocalOp>;
  auto append = [&](std::string s) {
    return [&, s](DocState& state, MadeOp& op) -> Result<void, QuomError> {
      const auto at = static_cast<uint32_t>(state.get_text_len(text_, richtext::PosType::kUnicode));
      op.emplace(text_insert(s, at), insert_hint(at, static_cast<uint32_t>(s.size())));
      return {};
    };
  };
  ASSERT_THAT(txn.apply_local_op_with(text_, doc_, append("ab")), IsOk());
  ASSERT_THAT(txn.apply_local_op_with(text_, doc_, append("c")), IsOk());
  EXPECT_EQ(text_value(), QuomValue("abc"));
  EXPECT_EQ(hints(txn, text_).size(), 1u);  // one typing run

  const QuomError refusal = QuomError::OutOfBound{9, 3, ""};
  auto refuse = [&](DocState&, MadeOp& op) -> Result<void, QuomError> {
    op.emplace(text_insert("x", 0), insert_hint(0, 1));  // made, then refused: not applied
    return err(refusal);
  };
  auto none = [](DocState&, MadeOp&) -> Result<void, QuomError> { return {}; };
  EXPECT_THAT(txn.apply_local_op_with(text_, doc_, refuse), IsErr(refusal));
  EXPECT_THAT(txn.apply_local_op_with(text_, doc_, none), IsOk());
  EXPECT_EQ(txn.next_counter, 3);
  EXPECT_EQ(txn.local_ops().size(), 1u);
  EXPECT_EQ(text_value(), QuomValue("abc"));
  EXPECT_EQ(doc_.oplog_vv(), (VersionVector{{kPeer, 3}}));

  // The maker of another document's handle is never called.
  QuomDoc other;
  bool called = false;
  auto mark_called = [&](DocState&, MadeOp&) -> Result<void, QuomError> {
    called = true;
    return {};
  };
  EXPECT_THAT(txn.apply_local_op_with(text_, other, mark_called),
              IsErr(QuomError::UnmatchedContext{kPeer, kOther}));
  EXPECT_FALSE(called);
}

TEST_F(TransactionTest, UnmatchedContextNamesTheHandlesPeerWhenTheDocumentIsGone) {
  std::optional<QuomDoc> gone{QuomDoc()};  // peer kOther
  Transaction txn = open_txn(*gone);
  gone.reset();
  EXPECT_THAT(txn.apply_local_op(text_, text_insert("x", 0), insert_hint(0, 1), doc_),
              IsErr(QuomError::UnmatchedContext{kPeer, kPeer}));
}

TEST_F(TransactionTest, OpeningTwiceIsRefused) {
  Transaction txn = open_txn(doc_);
  EXPECT_THAT(Transaction::new_with_origin(doc_.inner(), "again"),
              IsErr(QuomError::DuplicatedTransactionError{}));
  EXPECT_TRUE(in_transaction(doc_));
}

TEST_F(TransactionTest, TheStartFollowsReceivedHistory) {
  // Changes may arrive under this document's own peer id.
  receive(doc_, received_change(doc_, kPeer, 0, 0, 3));
  receive(doc_, received_change(doc_, kOther, 0, 10, 2, Frontiers(ID{kPeer, 2})));
  doc_.inner()->state->lock()->frontiers = Frontiers(ID{kOther, 1});
  Transaction txn = open_txn(doc_);
  EXPECT_EQ(txn.next_counter, 3);
  EXPECT_EQ(txn.next_lamport, 12);
  EXPECT_EQ(txn.oplog_frontiers, Frontiers(ID{kOther, 1}));
}

TEST_F(TransactionTest, SamePeerCheckWithDetachedEditing) {
  receive(doc_, received_change(doc_, kPeer, 0, 0, 3));
  receive(doc_, received_change(doc_, kOther, 0, 0, 2));
  doc_.set_detached_editing(true);

  // The state shows only the other peer's history: this peer's ops 0..2 are not below it.
  doc_.inner()->state->lock()->frontiers = Frontiers(ID{kOther, 1});
  EXPECT_THAT(Transaction::new_with_origin(doc_.inner(), ""),
              IsErr(QuomError::ConcurrentOpsWithSamePeerID{kPeer, -1, 3}));
  EXPECT_FALSE(in_transaction(doc_));

  // A version that holds this peer's last op passes.
  doc_.inner()->state->lock()->frontiers = Frontiers(ID{kPeer, 2});
  Result<Transaction, QuomError> txn = Transaction::new_with_origin(doc_.inner(), "");
  EXPECT_THAT(txn, IsOk());
}

TEST_F(TransactionTest, LookupErrorsOfReceivedHistoryAreReturned) {
  // A received history whose stored block of kOther lost its ops: it loads lazily, and fails
  // once the transaction needs it.
  QuomDoc source;
  receive(source, received_change(source, kOther, 0, 0, 3));
  Bytes snapshot;
  {
    auto oplog = source.inner()->oplog->lock();
    snapshot = oplog->change_store().encode_all(oplog->dag().vv(), oplog->dag().frontiers());
  }
  KvWrapper kv = KvWrapper::new_mem();
  ASSERT_TRUE(kv.import(kv::SharedBytes(snapshot)).ok());
  for (const kv::KvEntry& entry : kv.scan_all_entries()) {
    if (entry.key.size() != 12) continue;  // a block, under peer and counter
    const Bytes block = entry.value.to_bytes();
    EncodedBlock damaged = EncodedBlock::decode(block).value();
    damaged.ops = {};
    ASSERT_THAT(kv.insert(entry.key, kv::SharedBytes(damaged.encode())), IsOk());
  }
  ASSERT_THAT(doc_.inner()->oplog->lock()->decode_change_store(kv.export_all().to_bytes()), IsOk());
  doc_.inner()->state->lock()->frontiers = Frontiers(ID{kOther, 2});

  Result<Transaction, QuomError> txn = Transaction::new_with_origin(doc_.inner(), "");
  ASSERT_FALSE(txn.ok());
  const auto* decode = std::get_if<QuomError::DecodeError>(&txn.error().variant);
  ASSERT_NE(decode, nullptr) << txn.error();
  EXPECT_THAT(decode->message, ::testing::StartsWith("cannot parse change block 0@8: "));
  EXPECT_FALSE(in_transaction(doc_));
}

TEST(TransactionDeathTest, AFrontierIdTheHistoryLacksStops) {
  // The state never shows a version the history lacks: opening on one is a broken invariant,
  // not a transaction at Lamport 0.
  EXPECT_DEATH(
      {
        QuomDoc doc;
        doc.inner()->state->lock()->frontiers = Frontiers(ID{kOther, 0});
        (void)Transaction::new_with_origin(doc.inner(), "");
      },
      "called `Result::unwrap\\(\\)` on an `Err` value");
}

TEST_F(TransactionTest, OverflowOfCounterOrLamportIsRefusedBeforeAnythingChanges) {
  constexpr int64_t kMax = 2147483647;
  struct Case {
    std::string_view name;
    PeerID peer;  // of the received change
    Lamport lamport;
    int64_t atoms;
    uint32_t fits;  // the longest op that still fits
  };
  const std::vector<Case> cases = {
      // This peer's next counter is kMax - 9: nine more atoms fit, since the version vector
      // holds the counter after the last one.
      {"counter", kPeer, 0, kMax - 9, 9},
      // The next Lamport time is kMax - 1: two atoms fit.
      {"lamport", kOther, kMax - 2, 1, 2},
      // The next Lamport time is 2^32: in 32 bits it would wrap to 0.
      {"lamport past 32 bits", kOther, 4294967295u, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuomDoc doc;  // peer kOther after the fixture's document; fix it to kPeer below
    doc.inner()->peer->store(kPeer);
    const ContainerIdx text = root(doc, "text", ContainerType::Text);
    Change change = received_change(doc, c.peer, 0, c.lamport, c.atoms);
    const ID last{c.peer, static_cast<Counter>(c.atoms - 1)};
    receive(doc, std::move(change));
    doc.inner()->state->lock()->frontiers = Frontiers(last);
    Transaction txn = open_txn(doc);
    const int64_t counter = txn.next_counter;
    const VersionVector vv = doc.oplog_vv();

    const std::string too_long(c.fits + 1, 'x');
    EXPECT_THAT(txn.apply_local_op(text, text_insert(too_long, 0), insert_hint(0, c.fits + 1), doc),
                IsErr(QuomError::TransactionError{std::string(kOverflow)}));
    EXPECT_EQ(txn.next_counter, counter);
    EXPECT_TRUE(txn.local_ops().empty());
    EXPECT_TRUE(txn.event_hints.empty());
    EXPECT_EQ(doc.oplog_vv(), vv);
    EXPECT_EQ(doc.inner()->state->lock()->frontiers, Frontiers(last));

    if (c.fits > 0) {
      const std::string fitting(c.fits, 'x');
      EXPECT_THAT(txn.apply_local_op(text, text_insert(fitting, 0), insert_hint(0, c.fits), doc),
                  IsOk());
      EXPECT_EQ(std::max(txn.next_counter + 1, txn.next_lamport), kMax + 1);
      // Committed at the limit, the op counts in the history, and nothing more fits.
      ASSERT_THAT(txn._commit(), IsOk());
      EXPECT_EQ(int64_t{doc.oplog_vv().get(kPeer)}, counter + c.fits);
      Transaction next = open_txn(doc);
      EXPECT_EQ(next.next_counter, counter + c.fits);
      EXPECT_THAT(next.apply_local_op(text, text_insert("x", 0), insert_hint(0, 1), doc),
                  IsErr(QuomError::TransactionError{std::string(kOverflow)}));
    }
  }
}

TEST_F(TransactionTest, ARollbackScopeSavesHintsOfContainersFirstTouchedAfterItOpened) {
  Transaction txn = open_txn(doc_);
  ASSERT_THAT(txn.apply_local_op(text_, text_insert("ab", 0), insert_hint(0, 2), doc_), IsOk());
  ASSERT_THAT(txn.apply_local_op(text_, text_insert("z", 9), insert_hint(9, 1), doc_), IsOk());
  txn.rollback_scope =
      RollbackScope{{}, 1, current_thread_mark(), txn.next_counter, txn.next_lamport, false};

  ASSERT_THAT(txn.apply_local_op(text_, text_insert("c", 2), insert_hint(10, 1), doc_), IsOk());
  ASSERT_THAT(txn.apply_local_op(text_, text_insert("d", 3), insert_hint(11, 1), doc_), IsOk());
  ASSERT_THAT(
      txn.apply_local_op(map_, map_set("k", QuomValue(1)), map_hint("k", QuomValue(1)), doc_),
      IsOk());

  const RollbackScope& scope = *txn.rollback_scope;
  ASSERT_EQ(scope.saved_hints.size(), 2u);
  const RollbackScope::SavedHints& text = scope.saved_hints.at(text_);
  EXPECT_EQ(text.count, 2u);
  ASSERT_TRUE(text.last.has_value());
  // The copy taken before the merge: the hint at 9 of one character.
  EXPECT_EQ(text.last->get_if<EventHint::InsertText>()->pos, 9u);
  EXPECT_EQ(text.last->get_if<EventHint::InsertText>()->event_len, 1u);
  EXPECT_EQ(insert_at(txn, text_, 1).event_len, 3u);
  const RollbackScope::SavedHints& map = scope.saved_hints.at(map_);
  EXPECT_EQ(map.count, 0u);
  EXPECT_FALSE(map.last.has_value());
  EXPECT_FALSE(scope.foreign_thread_used);

  std::thread([&] {
    ASSERT_THAT(
        txn.apply_local_op(map_, map_set("j", QuomValue(2)), map_hint("j", QuomValue(2)), doc_),
        IsOk());
    EXPECT_NE(current_thread_mark(), scope.owner_thread);
  }).join();
  EXPECT_TRUE(txn.rollback_scope->foreign_thread_used);
  EXPECT_EQ(current_thread_mark(), scope.owner_thread);
}

// A text handle's ops come with their hints as text hints, which join the container's list
// without becoming an EventHint first: the list must read as the general way (an op with an
// EventHint) leaves it, step by step, with a rollback scope's saved copies included.
TEST_F(TransactionTest, TextOpsRecordTheHintsThatTheGeneralWayRecords) {
  StyleMeta bold;
  bold.map.emplace(InternalString("bold"), StyleMetaItem{1, kPeer, QuomValue(true)});
  struct Step {
    std::string_view name;
    std::string text;  // empty for a deletion
    int64_t pos;
    int64_t signed_len;  // of a deletion
    EventHint hint;
  };
  auto insert = [](std::string_view name, std::string text, int64_t pos, EventHint hint) {
    return Step{name, std::move(text), pos, 0, std::move(hint)};
  };
  auto remove = [](std::string_view name, int64_t pos, int64_t signed_len) {
    return Step{name, "", pos, signed_len, delete_hint(pos, signed_len)};
  };
  const std::vector<Step> steps = {
      insert("a first run", "abcdef", 0, insert_hint(0, 6)),
      insert("typing on", "g", 6, insert_hint(6, 1)),
      insert("typing elsewhere", "h", 2, insert_hint(2, 1)),
      insert("another style", "i", 3, insert_hint(3, 1, bold)),
      insert("the same style", "j", 4, insert_hint(4, 1, bold)),
      remove("a delete after an insert", 5, 1),
      remove("backspace", 4, 1),
      remove("delete elsewhere", 4, 1),
      remove("delete on", 4, 1),
      insert("an insert after a delete", "k", 4, insert_hint(4, 1)),
      insert("a hint ending past 32 bits", "l", 0,
             EventHint::InsertText{4294967295u, 2, 1, StyleMeta{}}),
      insert("typing on where the sum wraps", "m", 1, insert_hint(1, 1)),
      insert("in a rollback scope", "n", 2, insert_hint(2, 1)),
      remove("a delete in a rollback scope", 2, -2),
  };
  Transaction txn = open_txn(doc_);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.name == "in a rollback scope") {
      txn.rollback_scope =
          RollbackScope{{}, 1, current_thread_mark(), txn.next_counter, txn.next_lamport, false};
    }
    const bool is_insert = !step.text.empty();
    // The general way on one text, the text handle's way on the other.
    const RawOpContent content = is_insert ? text_insert(step.text, static_cast<size_t>(step.pos))
                                           : text_delete(kPeer, step.pos, step.signed_len);
    ASSERT_THAT(txn.apply_local_op(text_, content, step.hint, doc_), IsOk());
    ASSERT_THAT(txn.apply_local_text_op_with(
                    text2_, doc_,
                    [&](RichtextContainerState&,
                        OpSlot<Transaction::LocalTextOp>& op) -> Result<void, QuomError> {
                      if (is_insert) {
                        const BytesView bytes(reinterpret_cast<const uint8_t*>(step.text.data()),
                                              step.text.size());
                        op.emplace(Transaction::LocalTextOp::Insert{
                            step.text, *count_valid_utf8(bytes), static_cast<uint32_t>(step.pos),
                            *step.hint.get_if<EventHint::InsertText>()});
                      } else {
                        op.emplace(Transaction::LocalTextOp::Delete{
                            DeleteSpanWithId{ID{kPeer, 0}, DeleteSpan{step.pos, step.signed_len}},
                            *step.hint.get_if<EventHint::DeleteText>()});
                      }
                      return {};
                    }),
                IsOk());
    auto strings = [](const std::vector<EventHint>& list) {
      std::vector<std::string> out;
      for (const EventHint& hint : list) out.push_back(debug_string(hint));
      return out;
    };
    EXPECT_EQ(strings(hints(txn, text2_)), strings(hints(txn, text_)));
  }
  const RollbackScope& scope = *txn.rollback_scope;
  ASSERT_TRUE(scope.saved_hints.contains(text_));
  ASSERT_TRUE(scope.saved_hints.contains(text2_));
  const RollbackScope::SavedHints& general = scope.saved_hints.at(text_);
  const RollbackScope::SavedHints& typed = scope.saved_hints.at(text2_);
  EXPECT_EQ(typed.count, general.count);
  ASSERT_TRUE(general.last.has_value());
  ASSERT_TRUE(typed.last.has_value());
  EXPECT_EQ(debug_string(*typed.last), debug_string(*general.last));
  const QuomValue typed_text =
      doc_.inner()->state->lock()->store.get_or_create_imm(text2_).get_value();
  EXPECT_EQ(typed_text, text_value());
}

TEST_F(TransactionTest, SetOptionsReplacesOriginMessageAndTimestamp) {
  Transaction txn = open_txn(doc_);
  CommitOptions options;
  options.origin = InternalString("undo");
  options.commit_msg = std::make_shared<const std::string>("msg");
  options.timestamp = 12;
  options.immediate_renew = true;
  txn.set_options(options);
  EXPECT_EQ(txn.origin.str(), "undo");
  EXPECT_EQ(*txn.msg, "msg");
  EXPECT_EQ(txn.timestamp, 12);

  txn.set_options(CommitOptions{});
  EXPECT_EQ(txn.origin.str(), "");
  EXPECT_EQ(txn.msg, nullptr);
  EXPECT_EQ(txn.timestamp, std::nullopt);
}

}  // namespace transaction_test_local
}  // namespace
}  // namespace quom
