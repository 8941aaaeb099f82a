// A received text deletion names its units twice: by position at its own version and by the id
// of the first one. Deletions where the two agree are taken; where they disagree (a position or
// an id changed in transit, the blob re-sealed) and the import's merge knows the units, the blob
// is refused whole and the receiver stays as it was.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/encoding/tests/snapshot_test_util.h"
#include "quom-internal/encoding/tests/soak_fixture.h"

namespace quom {
namespace {
namespace delete_target_test_local {

using ::quom::testing::IsOk;
using namespace ::quom::snapshot_test;

constexpr PeerID kA = 11;
constexpr PeerID kB = 12;
constexpr PeerID kC = 13;

// "hello" typed by kA (counters 0-4), then bold over "he" (anchors 5 and 6): the text's units
// by position are Start(5) h(0) e(1) End(6) l(2) l(3) o(4).
void write_base(const QuomDoc& doc) {
  const ContainerIdx text = root(doc, "text", ContainerType::Text);
  Transaction txn = open_txn(doc);
  apply(txn, doc, text, text_insert("hello", 0), insert_hint(0, 5));
  const InternalString bold("bold");
  apply(
      txn, doc, text,
      RawListOp(RawListOp::StyleStart{0, 2, bold, QuomValue(true),
                                      TextStyleInfoFlag::from_expand(StyleExpand::kAfter, false)}),
      EventHint::Mark{0, 2, Style{bold, QuomValue(true)}});
  apply(txn, doc, text, RawListOp(RawListOp::StyleEnd{}), EventHint::MarkEnd{});
  commit(txn);
}

// A change of kB's deleting `span` from the text, as the engine's own handle would not make it
// when the two names disagree.
void write_delete(const QuomDoc& doc, DeleteSpanWithId span, int64_t event_pos) {
  const ContainerIdx text = root(doc, "text", ContainerType::Text);
  Transaction txn = open_txn(doc);
  const int64_t n = static_cast<int64_t>(span.span.len());
  apply(txn, doc, text, RawListOp(span), delete_hint(event_pos, n));
  commit(txn);
}

QuomDoc forked(const QuomDoc& doc, PeerID peer) {
  QuomDoc out = doc.fork();
  out.inner()->peer->store(peer, std::memory_order_release);
  return out;
}

// kC's "Z" typed into an empty document, concurrent to all of kA's and kB's edits: its import of
// their history merges, and knows every unit the deletion names.
QuomDoc concurrent_receiver() {
  QuomDoc doc;
  doc.inner()->peer->store(kC, std::memory_order_release);
  const ContainerIdx text = root(doc, "text", ContainerType::Text);
  Transaction txn = open_txn(doc);
  apply(txn, doc, text, text_insert("Z", 0), insert_hint(0, 1));
  commit(txn);
  return doc;
}

TEST(DeleteTarget, ADeletionWhosePositionAndIdDisagreeIsRefusedWhereTheImportMerges) {
  doc_test::FixedPeerIds peers({kA});
  const QuomDoc base;
  write_base(base);
  const struct {
    const char* name;
    DeleteSpanWithId span;
    int64_t event_pos;  // where the sender's own state deletes
    bool valid;
  } kCases[] = {
      {"'e' forward", {ID{kA, 1}, DeleteSpan{2, 1}}, 1, true},
      {"'ll' forward", {ID{kA, 2}, DeleteSpan{4, 2}}, 2, true},
      {"'llo' backward", {ID{kA, 2}, DeleteSpan{6, -3}}, 2, true},
      {"'e' named, 'h' at the position", {ID{kA, 1}, DeleteSpan{1, 1}}, 0, false},
      {"'h' named, the Start anchor at the position", {ID{kA, 0}, DeleteSpan{0, 1}}, 0, false},
      {"'l' named, the End anchor at the position", {ID{kA, 2}, DeleteSpan{3, 1}}, 2, false},
      {"'ll' named, 'l' then 'o' at the position", {ID{kA, 2}, DeleteSpan{5, 2}}, 3, false},
      {"backward, one short of its ids", {ID{kA, 2}, DeleteSpan{5, -3}}, 1, false},
      {"another peer's ids", {ID{kC, 0}, DeleteSpan{1, 1}}, 0, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const QuomDoc sender = forked(base, kB);
    write_delete(sender, c.span, c.event_pos);
    const Bytes whole = soak::exported(sender, ExportMode::Updates{});

    const QuomDoc receiver = concurrent_receiver();
    const soak::DocReading before = soak::read_doc(receiver);
    const Bytes snapshot_before = soak::exported(receiver, ExportMode::Snapshot{});
    Result<ImportStatus, QuomError> status =
        receiver.import_with_history_mode(whole, InternalString(), false);
    if (c.valid) {
      ASSERT_THAT(status, IsOk());
      // The sender takes the receiver's edit; both read alike, as does a shallow snapshot.
      soak::import_ok(sender, soak::exported(receiver, ExportMode::Updates{sender.oplog_vv()}));
      EXPECT_EQ(soak::read_doc(sender), soak::read_doc(receiver));
      const QuomDoc reloaded;
      soak::import_ok(reloaded,
                      soak::exported(receiver, ExportMode::ShallowSnapshot{oplog_frontiers(base)}));
      EXPECT_EQ(soak::read_roots(reloaded), soak::read_roots(receiver));
      continue;
    }
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), QuomError(QuomError::DecodeDataCorruptionError{}))
        << to_string(status.error());
    EXPECT_EQ(soak::read_doc(receiver), before);
    EXPECT_EQ(soak::exported(receiver, ExportMode::Snapshot{}), snapshot_before);
  }
}

}  // namespace delete_target_test_local
}  // namespace
}  // namespace quom
