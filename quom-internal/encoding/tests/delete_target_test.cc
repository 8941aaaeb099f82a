// A received text deletion names its units twice: by position at its own version and by the id
// of the first one. Deletions where the two agree are taken; where they disagree (a position or
// an id changed in transit, the blob re-sealed) the blob is refused whole and the receiver stays
// as it was, whether the import merges concurrent history or extends the receiver's in a line.
#include <cstdint>
#include <iostream>
#include <random>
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
using ::quom::soak::env_or;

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

// A change of kB's that types `typed` at 0 (counters 0, 1, ...), then deletes `span` from the
// text, as the engine's own handle would not make it when the two names disagree.
void write_delete(const QuomDoc& doc, const std::string& typed, DeleteSpanWithId span,
                  int64_t event_pos) {
  const ContainerIdx text = root(doc, "text", ContainerType::Text);
  Transaction txn = open_txn(doc);
  if (!typed.empty()) {
    apply(txn, doc, text, text_insert(typed, 0),
          insert_hint(0, static_cast<int64_t>(typed.size())));
  }
  const int64_t n = static_cast<int64_t>(span.span.len());
  apply(txn, doc, text, RawListOp(span), delete_hint(event_pos, n));
  commit(txn);
}

QuomDoc forked(const QuomDoc& doc, PeerID peer) {
  QuomDoc out = doc.fork().value();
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

// kC's fork of the base: its import of kB's change extends its history in a line.
QuomDoc linear_receiver(const QuomDoc& base) {
  return forked(base, kC);
}

TEST(DeleteTarget, ADeletionWhosePositionAndIdDisagreeIsRefusedWhetherTheImportMergesOrNot) {
  doc_test::FixedPeerIds peers({kA});
  const QuomDoc base;
  write_base(base);
  // With "XY" typed first, the units by position are X(kB 0) Y(kB 1) Start(5) h(0) e(1) End(6)
  // l(2) l(3) o(4): a deletion meets units of its own import as well as the receiver's.
  const struct {
    const char* name;
    std::string typed;
    DeleteSpanWithId span;
    int64_t event_pos;  // where the sender's own state deletes
    bool valid;
  } kCases[] = {
      {"'e' forward", "", {ID{kA, 1}, DeleteSpan{2, 1}}, 1, true},
      {"'ll' forward", "", {ID{kA, 2}, DeleteSpan{4, 2}}, 2, true},
      {"'llo' backward", "", {ID{kA, 2}, DeleteSpan{6, -3}}, 2, true},
      {"'Y' typed in the same change", "XY", {ID{kB, 1}, DeleteSpan{1, 1}}, 1, true},
      {"'XY' typed, backward", "XY", {ID{kB, 0}, DeleteSpan{1, -2}}, 0, true},
      {"'l' after typing", "XY", {ID{kA, 3}, DeleteSpan{7, 1}}, 5, true},
      {"'e' named, 'h' at the position", "", {ID{kA, 1}, DeleteSpan{1, 1}}, 0, false},
      {"'h' named, the Start anchor at the position", "", {ID{kA, 0}, DeleteSpan{0, 1}}, 0, false},
      {"'l' named, the End anchor at the position", "", {ID{kA, 2}, DeleteSpan{3, 1}}, 2, false},
      {"'ll' named, 'l' then 'o' at the position", "", {ID{kA, 2}, DeleteSpan{5, 2}}, 3, false},
      {"backward, one short of its ids", "", {ID{kA, 2}, DeleteSpan{5, -3}}, 1, false},
      {"another peer's ids", "", {ID{kC, 0}, DeleteSpan{1, 1}}, 0, false},
      {"'X' named, 'Y' typed at the position", "XY", {ID{kB, 0}, DeleteSpan{1, 1}}, 1, false},
      {"'h' named, typed 'Y' at the position", "XY", {ID{kA, 0}, DeleteSpan{1, 1}}, 1, false},
      {"'Y' then the Start anchor as one run", "XY", {ID{kB, 1}, DeleteSpan{1, 2}}, 1, false},
      {"'h' named after typing, 'e' at the position",
       "XY",
       {ID{kA, 0}, DeleteSpan{4, 1}},
       2,
       false},
  };
  const struct {
    const char* name;
    QuomDoc (*make)(const QuomDoc& base);
  } kReceivers[] = {
      {"merging", [](const QuomDoc&) { return concurrent_receiver(); }},
      {"in a line", linear_receiver},
      {"in a line, its text read first",
       [](const QuomDoc& base) {
         // The read builds the text's tree from the loaded state.
         QuomDoc doc = linear_receiver(base);
         doc.try_get_text("text")->get_richtext_value();
         return doc;
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const QuomDoc sender = forked(base, kB);
    write_delete(sender, c.typed, c.span, c.event_pos);
    const Bytes whole = soak::exported(sender, ExportMode::Updates{});

    for (const auto& r : kReceivers) {
      SCOPED_TRACE(r.name);
      const QuomDoc receiver = r.make(base);
      const soak::DocReading before = soak::read_doc(receiver);
      const Bytes snapshot_before = soak::exported(receiver, ExportMode::Snapshot{});
      Result<ImportStatus, QuomError> status =
          receiver.import_with_history_mode(whole, InternalString(), false);
      if (c.valid) {
        ASSERT_THAT(status, IsOk());
        // The sender takes the receiver's edit; both read alike, as does a shallow snapshot.
        const QuomDoc reader = forked(sender, kB);
        soak::import_ok(reader, soak::exported(receiver, ExportMode::Updates{reader.oplog_vv()}));
        EXPECT_EQ(soak::read_doc(reader), soak::read_doc(receiver));
        const QuomDoc reloaded;
        soak::import_ok(
            reloaded, soak::exported(receiver, ExportMode::ShallowSnapshot{oplog_frontiers(base)}));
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
}

// Random text edits through the handle, the one transaction committed: inserts of mixed one- to
// three-byte text, forward deletions and runs of backspaces (which join into backward ones), and
// a bold mark.
void edit_text_randomly(const QuomDoc& doc, std::mt19937_64& rng, size_t edits) {
  TextHandler text = *doc.try_get_text("text");
  auto pick = [&](size_t n) { return n == 0 ? 0 : static_cast<size_t>(rng() % n); };
  const char* const kPieces[] = {"a", "b", "\n", "\xc3\xa9", "\xe4\xb8\xad", "xyz"};
  for (size_t i = 0; i < edits; ++i) {
    const size_t len = text.len_unicode();
    switch (len < 4 ? 0 : pick(4)) {
      case 0: {
        std::string s;
        for (size_t k = 1 + pick(6); k > 0; --k) s += kPieces[pick(std::size(kPieces))];
        ASSERT_THAT(text.insert(pick(len + 1), s, richtext::PosType::kUnicode), IsOk());
        break;
      }
      case 1: {
        const size_t at = pick(len);
        ASSERT_THAT(
            text.delete_(at, 1 + pick(std::min<size_t>(4, len - at)), richtext::PosType::kUnicode),
            IsOk());
        break;
      }
      case 2:
        for (size_t at = 1 + pick(len), k = 1 + pick(3); at > 0 && k > 0; --at, --k) {
          ASSERT_THAT(text.delete_(at - 1, 1, richtext::PosType::kUnicode), IsOk());
        }
        break;
      default: {
        const size_t at = pick(len - 1);
        ASSERT_THAT(text.mark(at, at + 1 + pick(len - at - 1), "bold", QuomValue(true)), IsOk());
        break;
      }
    }
  }
  CommitOptions renew;
  renew.immediate_renew = true;
  doc.commit_internal(renew, false);
}

// The text root as a replica that goes by ids reads `doc`'s history: one whose own first change (in
// another container) is concurrent to all of it, so that its import merges from the empty version.
QuomValue text_read_by_ids(const QuomDoc& doc) {
  const QuomDoc reader = soak::replica();
  EXPECT_THAT(reader.try_get_map("m")->insert("k", QuomValue(int64_t{1})), IsOk());
  CommitOptions renew;
  renew.immediate_renew = true;
  reader.commit_internal(renew, false);
  Result<ImportStatus, QuomError> status = reader.import_with_history_mode(
      soak::exported(doc, ExportMode::Updates{}), InternalString(), false);
  EXPECT_THAT(status, IsOk());
  return reader.try_get_text("text")->get_richtext_value();
}

// Every bit of a received change flipped in turn, the blob re-sealed, imported by a replica whose
// history it extends in a line: each is refused without a trace, or the replica reads the text
// as a replica that goes by ids reads the same history.
TEST(DeleteTarget, DamagedChangesTakenInALineReadAsTheirIdsSay) {
  const uint64_t seed = env_or("QUOM_DELETE_TARGET_SEED", 20261220);
  const size_t rounds = env_or("QUOM_DELETE_TARGET_ROUNDS", 6);
  std::cout << "[ seed ] " << seed << "\n";
  std::mt19937_64 rng(seed);
  size_t refused = 0;
  size_t taken = 0;
  for (size_t round = 0; round < rounds; ++round) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed << ", round " << round);
    const QuomDoc base = soak::replica();
    edit_text_randomly(base, rng, 6 + rng() % 6);
    const QuomDoc sender = base.fork().value();
    edit_text_randomly(sender, rng, 2 + rng() % 5);
    if (::testing::Test::HasFatalFailure()) return;
    const Bytes blob = soak::exported(sender, ExportMode::Updates{base.oplog_vv()});
    const BytesView body = body_of(blob);
    const Bytes snapshot_before = soak::exported(base, ExportMode::Snapshot{});
    for (size_t at = 0; at < body.size(); ++at) {
      for (int bit = 0; bit < 8; ++bit) {
        Bytes flipped(body.begin(), body.end());
        flipped[at] ^= static_cast<uint8_t>(1u << bit);
        const QuomDoc receiver = base.fork().value();
        // Half the receivers check against a built text, half against the loaded state.
        if (bit % 2 == 1) receiver.try_get_text("text")->get_richtext_value();
        Result<ImportStatus, QuomError> status = receiver.import_with_history_mode(
            sealed(mode_of(blob), flipped), InternalString(), false);
        SCOPED_TRACE(::testing::Message() << "bit " << bit << " of byte " << at);
        if (!status.ok()) {
          ++refused;
          EXPECT_EQ(soak::exported(receiver, ExportMode::Snapshot{}), snapshot_before);
          EXPECT_EQ(soak::read_roots(receiver), soak::read_roots(base));
          continue;
        }
        ++taken;
        EXPECT_EQ(receiver.try_get_text("text")->get_richtext_value(), text_read_by_ids(receiver));
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
  std::cout << "[ damaged ] " << refused << " refused, " << taken << " taken\n";
}

}  // namespace delete_target_test_local
}  // namespace
}  // namespace quom
