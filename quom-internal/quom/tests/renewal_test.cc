// The auto-commit renewal after engine operations that leave the transaction slot empty: on an
// older version with detached editing on it takes a new peer, and history that cannot be read is
// an error value, never a stop.
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/event/diff_event.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/quom/renew_txn.h"
#include "quom-internal/quom/tests/import_test_util.h"
#include "quom-internal/txn/transaction.h"

namespace quom {
namespace {
namespace renewal_test_local {

using ::quom::testing::IsOk;
using namespace ::quom::import_test;

constexpr PeerID kPeer = 41;
constexpr PeerID kFresh = 42;

// "abc" then "def", committed one after the other, with detached editing on; the first version.
Frontiers two_commits(const QuomDoc& doc) {
  doc.set_detached_editing(true);
  EXPECT_THAT(text(doc).insert(0, "abc", PosType::kUnicode), IsOk());
  commit(doc);
  const Frontiers first = oplog_frontiers(doc);
  EXPECT_THAT(text(doc).insert(3, "def", PosType::kUnicode), IsOk());
  commit(doc);
  return first;
}

// Checks out to `to` as the engine's callers do, but leaves the slot empty for the caller under
// test to renew; the pending options come back.
std::optional<CommitOptions> checkout_leaving_the_slot_empty(const QuomDoc& doc,
                                                             const Frontiers& to) {
  auto [pending, slot] = doc.commit_internal(CommitOptions{}, true);
  EXPECT_THAT(doc._checkout_without_emitting(to, false), IsOk());
  slot.reset();
  return pending;
}

bool slot_holds_a_transaction(const QuomDoc& doc) {
  return doc.inner()->txn->lock()->has_value();
}

TEST(Renewal, EveryCallerRenewsAfterACheckoutToAnOlderVersionUnderANewPeer) {
  struct Caller {
    std::string_view name;
    void (*run)(const QuomDoc& doc, std::optional<CommitOptions> pending);
  };
  const Caller kCallers[] = {
      {"checkout's own renewal",
       [](const QuomDoc& doc, std::optional<CommitOptions> pending) {
         doc.renew_txn_if_auto_commit(std::move(pending));
       }},
      {"export",
       [](const QuomDoc& doc, std::optional<CommitOptions>) {
         EXPECT_TRUE(doc.export_(ExportMode::Snapshot{}).ok());
       }},
      {"import",
       [](const QuomDoc& doc, std::optional<CommitOptions>) {
         const QuomDoc other = replica();
         ASSERT_THAT(map(other).insert("k", QuomValue(1)), IsOk());
         commit(other);
         EXPECT_THAT(import_blob(doc, exported(other, ExportMode::Updates{})), IsOk());
       }},
      {"fork",
       [](const QuomDoc& doc, std::optional<CommitOptions>) {
         const QuomDoc forked = doc.fork().value();
         EXPECT_EQ(text(forked).to_string(), "abc");
       }},
      {"an edit", [](const QuomDoc&, std::optional<CommitOptions>) {}},
  };
  for (const Caller& c : kCallers) {
    SCOPED_TRACE(c.name);
    FixedPeerIds peers({kPeer, kFresh, kFresh + 1, kFresh + 2});
    const QuomDoc doc = replica();
    const Frontiers first = two_commits(doc);
    ASSERT_EQ(doc.peer_id(), kPeer);
    std::optional<CommitOptions> pending = checkout_leaving_the_slot_empty(doc, first);
    c.run(doc, std::move(pending));
    // The edit goes in under a peer of its own, on the version shown.
    ASSERT_THAT(text(doc).insert(3, "!", PosType::kUnicode), IsOk());
    commit(doc);
    EXPECT_NE(doc.peer_id(), kPeer);
    EXPECT_EQ(text(doc).to_string(), "abc!");
    EXPECT_TRUE(slot_holds_a_transaction(doc));
    EXPECT_EQ(doc.oplog_vv().get(kPeer), 6);
    EXPECT_EQ(doc.oplog_vv().get(doc.peer_id()), 1);
  }
}

// The transaction an import commits first is reopened after it, as a new one would be opened: on
// the merged version, with the pending options of an empty one, and its next commit delivers.
TEST(Renewal, AnImportReopensTheTransactionItCommitted) {
  struct Case {
    std::string_view name;
    bool with_op;  // else empty, with a message and an origin pending
  };
  for (const Case& c : {Case{"with an op", true}, Case{"empty, options pending", false}}) {
    SCOPED_TRACE(c.name);
    FixedPeerIds peers({kPeer, kFresh});
    const QuomDoc doc = replica();
    const QuomDoc other = replica();
    ASSERT_THAT(map(other).insert("r", QuomValue(1)), IsOk());
    commit(other);
    if (c.with_op) {
      ASSERT_THAT(map(doc).insert("l", QuomValue(2)), IsOk());
    } else {
      doc.set_next_commit_options(CommitOptions().with_commit_msg("m").with_origin("t"));
    }
    ASSERT_THAT(import_blob(doc, exported(other, ExportMode::Updates{})), IsOk());
    {
      auto slot = doc.inner()->txn->lock();
      ASSERT_TRUE(slot->has_value());
      const Transaction& next = **slot;
      EXPECT_FALSE(next.finished);
      EXPECT_TRUE(next.local_ops().empty());
      EXPECT_EQ(next.frontiers, state_frontiers(doc));
      EXPECT_EQ(next.start_counter, c.with_op ? 1 : 0);
      EXPECT_EQ(next.start_lamport, 1);
      EXPECT_TRUE(next.on_commit.has_value());
      EXPECT_EQ(next.msg != nullptr, !c.with_op);
      EXPECT_EQ(next.origin.str(), c.with_op ? "" : "t");
    }
    int events = 0;
    Subscription sub = doc.subscribe_root([&](const DiffEvent&) { ++events; });
    ASSERT_THAT(text(doc).insert(0, "x", PosType::kUnicode), IsOk());
    commit(doc);
    EXPECT_EQ(events, 1);
    EXPECT_EQ(doc.oplog_vv().get(kPeer), c.with_op ? 2 : 1);
  }
}

TEST(Renewal, ASnapshotWhoseLastBlockDoesNotParseIsRefusedAndTheDocumentStaysEmpty) {
  FixedPeerIds peers({kPeer, kFresh});
  const QuomDoc source = replica();
  ASSERT_THAT(text(source).insert(0, "hello", PosType::kUnicode), IsOk());
  commit(source);
  const Bytes damaged =
      snapshot_test::with_unparsable_bodies(exported(source, ExportMode::Snapshot{}));

  const QuomDoc doc = replica();
  Result<ImportStatus, QuomError> imported = import_blob(doc, damaged);
  ASSERT_FALSE(imported.ok());
  const auto* decode = std::get_if<QuomError::DecodeError>(&imported.error().variant);
  ASSERT_NE(decode, nullptr) << to_string(imported.error());
  EXPECT_THAT(decode->message, ::testing::StartsWith("cannot parse change block 0@41: "));
  EXPECT_TRUE(doc.oplog_vv().empty());
  EXPECT_TRUE(oplog_frontiers(doc).empty());
  EXPECT_TRUE(state_frontiers(doc).empty());
  EXPECT_EQ(text(doc).to_string(), "");
  EXPECT_TRUE(slot_holds_a_transaction(doc));
  ASSERT_THAT(text(doc).insert(0, "x", PosType::kUnicode), IsOk());
  commit(doc);
  EXPECT_EQ(text(doc).to_string(), "x");
}

}  // namespace renewal_test_local
}  // namespace
}  // namespace quom
