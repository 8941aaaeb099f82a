// Typing on one thread while others read, measure and merge into the same document. The typing
// path appends its text to the string arena without the arena's own mutex (shared_arena.h), so
// every other way to that arena must be ordered against it by the document's locks, or read only
// the published length: a way that is not shows as a race under ThreadSanitizer, and here as a
// reader that sees text or lengths go backwards.
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quom-internal/handler/handler.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/quom/peer_id.h"
#include "quom-internal/quom/tests/doc_test_util.h"
#include "quom-internal/quom/tests/import_test_util.h"

namespace quom {
namespace {
namespace typing_threads_test_local {

using namespace ::quom::doc_test;
using ::quom::import_test::exported;
using ::quom::import_test::import_ok;
using richtext::PosType;

// One typed piece: ASCII, then two- and four-byte characters, so that the arena's counts differ.
std::string piece(int i) {
  static const char* const kPieces[] = {"a", "\xC3\xA9", "\xF0\x9F\x98\x80", "bc"};
  return kPieces[i % 4];
}
uint64_t piece_chars(int i) {
  return i % 4 == 3 ? 2 : 1;
}

TEST(TypingThreadsTest, ReadersMeasurersAndImportsWhileOneThreadTypes) {
  constexpr int kPieces = 6000;
  constexpr int kBlobs = 40;
  QuomDoc doc;
  doc.start_auto_commit();
  const std::optional<TextHandler> typed = doc.try_get_text("typed");
  ASSERT_TRUE(typed.has_value());

  // Another replica's edits to a text of its own, as blobs of a few changes each.
  QuomDoc other;
  other.start_auto_commit();
  const std::optional<TextHandler> merged = other.try_get_text("merged");
  std::vector<Bytes> blobs;
  for (int b = 0; b < kBlobs; ++b) {
    const VersionVector before = other.oplog_vv();
    for (int i = 0; i < 5; ++i)
      ASSERT_TRUE(merged->insert(0, piece(b + i), PosType::kUnicode).ok());
    commit_and_renew(other);
    blobs.push_back(exported(other, ExportMode::Updates{before}));
  }

  std::string expected;
  for (int i = 0; i < kPieces; ++i) expected += piece(i);

  std::atomic<bool> typing{true};
  std::thread typer([&] {
    uint64_t at = 0;
    for (int i = 0; i < kPieces; ++i) {
      const std::string s = piece(i);
      EXPECT_TRUE(typed->insert(at, s, PosType::kUnicode).ok());
      at += piece_chars(i);
      commit_and_renew(doc);
    }
    typing.store(false, std::memory_order_release);
  });
  std::thread reader([&] {
    size_t seen = 0;
    uint64_t arena_bytes = 0;
    while (typing.load(std::memory_order_acquire)) {
      const std::string now = typed->to_string();
      EXPECT_GE(now.size(), seen);
      EXPECT_EQ(now, expected.substr(0, now.size()));
      seen = now.size();
      // The length a block parse records, read by threads that hold no document lock.
      const uint64_t bytes = doc.inner()->arena.extent().str_bytes;
      EXPECT_GE(bytes, arena_bytes);
      arena_bytes = bytes;
    }
  });
  std::thread importer([&] {
    for (const Bytes& blob : blobs) import_ok(doc, blob);
  });
  typer.join();
  reader.join();
  importer.join();

  EXPECT_EQ(typed->to_string(), expected);
  EXPECT_EQ(doc.try_get_text("merged")->to_string(), merged->to_string());
  // Every typed byte went to the arena once (received text stays in its blocks).
  EXPECT_EQ(doc.inner()->arena.extent().str_bytes, expected.size());
}

// Two threads typing into one text, each edit and each commit taking the slot, the op log and the
// state together, while a third reads: no edit is lost or applied twice, and every commit's events
// reach the subscriber.
TEST(TypingThreadsTest, TwoTypistsAndAReaderOnOneTextWithASubscriber) {
  constexpr int kEditsPerTypist = 3000;
  QuomDoc doc;
  doc.start_auto_commit();
  const std::optional<TextHandler> typed = doc.try_get_text("typed");
  ASSERT_TRUE(typed.has_value());
  std::atomic<int64_t> inserted_in_events = 0;
  std::atomic<int64_t> deleted_in_events = 0;
  Subscription sub = doc.subscribe_root([&](const DiffEvent& e) {
    for (const ContainerDiff* diff : e.events) {
      const TextDiff* text = diff->diff.as_text();
      if (text == nullptr) continue;
      for (const auto& item : *text) {
        if (const auto* r = item.as_replace()) {
          inserted_in_events += static_cast<int64_t>(r->value.text().bytes().size());
          deleted_in_events += static_cast<int64_t>(r->del);
        }
      }
    }
  });

  // Each typist inserts its letter at the start, and every tenth edit deletes the first
  // character again.
  const auto typist = [&](const char* letter) {
    for (int i = 0; i < kEditsPerTypist; ++i) {
      EXPECT_TRUE(typed->insert(0, letter, PosType::kUnicode).ok());
      if (i % 10 == 9) {
        EXPECT_TRUE(typed->delete_(0, 1, PosType::kUnicode).ok());
      }
      commit_and_renew(doc);
    }
  };
  std::atomic<bool> typing{true};
  std::thread a([&] { typist("a"); });
  std::thread b([&] { typist("b"); });
  std::thread reader([&] {
    while (typing.load(std::memory_order_acquire)) {
      const std::string now = typed->to_string();
      EXPECT_EQ(now.find_first_not_of("ab"), std::string::npos);
    }
  });
  a.join();
  b.join();
  typing.store(false, std::memory_order_release);
  reader.join();

  const std::string end = typed->to_string();
  // The events describe what the typists left, whichever commit delivered them.
  constexpr int64_t kKept = 2 * (kEditsPerTypist - kEditsPerTypist / 10);
  EXPECT_EQ(static_cast<int64_t>(end.size()), kKept);
  EXPECT_EQ(end.find_first_not_of("ab"), std::string::npos);
  // One op per insert and per deletion, each once in the history.
  EXPECT_EQ(doc.oplog_vv().get(doc.peer_id()), 2 * (kEditsPerTypist + kEditsPerTypist / 10));
  EXPECT_EQ(inserted_in_events - deleted_in_events, kKept);
}

// A document whose every peer is `peer`, so that two documents typed alike store alike bytes.
QuomDoc doc_of_peer(PeerID peer) {
  set_peer_id_source_for_test([peer] { return peer; });
  QuomDoc doc;
  set_peer_id_source_for_test(nullptr);
  doc.start_auto_commit();
  return doc;
}

// Types kPieces pieces into `text` of `doc`, committing each as the office does.
void type_pieces(const QuomDoc& doc, const TextHandler& text, int pieces) {
  uint64_t at = 0;
  for (int i = 0; i < pieces; ++i) {
    EXPECT_TRUE(text.insert(at, piece(i), PosType::kUnicode).ok());
    at += piece_chars(i);
    if (i % 7 == 6) {
      // A deletion now and then: its change joins the last one as a keystroke's does.
      EXPECT_TRUE(text.delete_(at - 1, 1, PosType::kUnicode).ok());
      at -= 1;
    }
    commit_and_renew(doc);
  }
}

// `doc`'s text "typed" and its stored bytes equal those of a document of `peer` that typed the
// same pieces with no other thread about.
void expect_stored_as_typed_alone(const QuomDoc& doc, const TextHandler& typed, PeerID peer,
                                  int pieces) {
  QuomDoc alone = doc_of_peer(peer);
  type_pieces(alone, *alone.try_get_text("typed"), pieces);
  EXPECT_EQ(typed.to_string(), alone.try_get_text("typed")->to_string());
  EXPECT_EQ(exported(doc, ExportMode::Snapshot{}), exported(alone, ExportMode::Snapshot{}));
  EXPECT_EQ(exported(doc, ExportMode::Updates{VersionVector()}),
            exported(alone, ExportMode::Updates{VersionVector()}));
}

// A typed character's commit takes the change store's lock with the document's other locks, in
// one step, while a holder of a store handle reads stored changes under the store's lock alone
// and keeps their blocks, so that the commit finds them shared. No read sees a change that does
// not hold its id, and the history stored is byte for byte that of the same typing alone.
TEST(TypingThreadsTest, CommitsWhileAStoreHandleReadsTheStoredChanges) {
  constexpr int kPieces = 20000;
  constexpr PeerID kPeer = 42;
  QuomDoc doc = doc_of_peer(kPeer);
  const std::optional<TextHandler> typed = doc.try_get_text("typed");
  ASSERT_TRUE(typed.has_value());
  // The handle shares the document's store, as the history cache's and the graph's do.
  const ChangeStore store = doc.inner()->oplog->lock()->change_store();

  std::atomic<bool> typing{true};
  std::thread typer([&] {
    type_pieces(doc, *typed, kPieces);
    typing.store(false, std::memory_order_release);
  });
  std::thread reader([&] {
    std::vector<BlockChangeRef> kept;
    Counter next = 0;
    while (typing.load(std::memory_order_acquire)) {
      // The version counts the open transaction's ops too: at most one piece and a deletion,
      // three atoms, are not committed yet.
      const Counter end = doc.oplog_vv().get(kPeer) - 3;
      for (; next < end; next += 97) {
        std::optional<BlockChangeRef> found = store.get_change(ID{kPeer, next});
        ASSERT_TRUE(found.has_value()) << next;
        EXPECT_LE((*found)->id.counter, next);
        EXPECT_GT((*found)->id.counter + static_cast<Counter>((*found)->atom_len()), next);
        kept.push_back(std::move(*found));
        if (kept.size() > 8) kept.erase(kept.begin());
      }
    }
  });
  typer.join();
  reader.join();

  expect_stored_as_typed_alone(doc, *typed, kPeer, kPieces);
}

// A refused snapshot replaces the op log's change store with a fresh one, whose lock is not a
// bit of the document's lock word: typing commits under that store's own lock and stores what it
// would have stored without the refusal.
TEST(TypingThreadsTest, TypingAfterTheChangeStoreWasReplacedCommitsUnderItsOwnLock) {
  constexpr int kPieces = 600;
  constexpr PeerID kPeer = 43;
  QuomDoc doc = doc_of_peer(kPeer);
  {
    auto oplog = doc.inner()->oplog->lock();
    auto state = doc.inner()->state->lock();
    const ArenaCheckpoint checkpoint = doc.inner()->arena.checkpoint_for_rollback();
    state->reset_to_empty_for_failed_snapshot_import();
    oplog->reset_to_empty_for_failed_snapshot_import(checkpoint, *state);
    ASSERT_NE(&oplog->change_store().inner(), doc.inner()->history_lock.get());
  }
  const std::optional<TextHandler> typed = doc.try_get_text("typed");
  ASSERT_TRUE(typed.has_value());
  type_pieces(doc, *typed, kPieces);

  expect_stored_as_typed_alone(doc, *typed, kPeer, kPieces);
}

}  // namespace typing_threads_test_local
}  // namespace
}  // namespace quom
