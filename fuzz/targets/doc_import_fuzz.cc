// Blobs imported into a document as an editor's update is: QuomDoc::import_with_history_mode. The
// first byte picks the receiver: 0 a new, empty document; 1 a small document with a text, a map
// and a movable list of its own; 2 a document loaded from the input itself, which is then a u32
// (little-endian) length, that many bytes of a blob building the receiver's history, and the blob
// under test (so that a regression input carries the history its blob needs). A refused blob must
// leave the receiver reading as before; an accepted one leaves a document whose whole history,
// exported again, a new document takes to the same version and the same values, and whose snapshot
// loads to the same values.
#include <cstdint>
#include <utility>
#include <vector>

#include "fuzz/round_trip.h"
#include "quom-internal/encoding/apply_decoded_changes.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/handler/text_handler.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/txn/transaction.h"

namespace quom::fuzz {
namespace {
namespace doc_import_fuzz_local {

using richtext::PosType;

void check(const Result<void, QuomError>& r) {
  require(r.ok(), "a receiver edit");
}

// A fixed peer, so that the seeds stay the same from one writing to the next.
QuomDoc small_doc(PeerID peer, std::string_view text) {
  QuomDoc doc;
  doc.inner()->peer->store(peer);
  check(doc.try_get_text("t")->insert(0, text, PosType::kUnicode));
  check(doc.try_get_map("m")->insert("k", QuomValue(static_cast<int64_t>(peer))));
  const MovableListHandler ml = *doc.try_get_movable_list("ml");
  check(ml.insert(0, QuomValue("a")));
  check(ml.insert(1, QuomValue("b")));
  CommitOptions renew;
  renew.immediate_renew = true;
  doc.commit_internal(renew, false);
  check(ml.mov(0, 1));
  check(doc.try_get_text("t")->delete_(0, 1, PosType::kUnicode));
  doc.commit_internal(renew, false);
  return doc;
}

// What a refused import must leave as it was.
struct Reading {
  VersionVector vv;
  Frontiers frontiers;
  Frontiers state_frontiers;
  std::vector<QuomValue> values;
  size_t parked = 0;
  friend bool operator==(const Reading&, const Reading&) = default;
};

Reading read(const QuomDoc& doc) {
  Reading r;
  {
    auto oplog = doc.inner()->oplog->lock();
    r.vv = oplog->dag().vv();
    r.frontiers = oplog->dag().frontiers();
    for (const auto& [peer, slots] : oplog->pending_changes().changes) {
      for (const auto& [counter, slot] : slots) r.parked += slot.size();
    }
  }
  r.state_frontiers = doc.inner()->state->lock()->frontiers;
  r.values.push_back(doc.try_get_text("t")->get_richtext_value());
  r.values.push_back(doc.try_get_map("m")->get_value());
  r.values.push_back(doc.try_get_movable_list("ml")->get_value());
  return r;
}

void run(BytesView input) {
  auto [receiver, blob] = pick(input, 3);
  QuomDoc doc = receiver == 1 ? small_doc(9, "receiver") : QuomDoc();
  if (receiver == 2) {
    if (blob.size() < 4) return;
    const size_t len =
        size_t{blob[0]} | size_t{blob[1]} << 8 | size_t{blob[2]} << 16 | size_t{blob[3]} << 24;
    if (len > blob.size() - 4) return;
    if (!doc.import_with_history_mode(blob.subspan(4, len), InternalString(), false).ok()) return;
    blob = blob.subspan(4 + len);
  }
  const Reading before = read(doc);
  Result<ImportStatus, QuomError> status =
      doc.import_with_history_mode(blob, InternalString(), false);
  if (!status.ok()) {
    require(read(doc) == before, "a refused import changes nothing");
    return;
  }
  (void)read(doc);
  Result<Bytes, QuomEncodeError> again = doc.export_(ExportMode::Updates{});
  require(again.ok(), "an importing document exports its history");
  QuomDoc other;
  Result<ImportStatus, QuomError> reread =
      other.import_with_history_mode(*again, InternalString(), false);
  require(reread.ok(), "the exported history imports");
  require(other.oplog_vv() == doc.oplog_vv(), "the exported history imports to the same version");
  require(read(other).values == read(doc).values, "the exported history reads the same");
  // The state as well: the receiver's snapshot loads into a new document that reads the same.
  Result<Bytes, QuomEncodeError> snapshot = doc.export_(ExportMode::Snapshot{});
  require(snapshot.ok(), "an importing document exports its snapshot");
  QuomDoc loaded;
  require(loaded.import_with_history_mode(*snapshot, InternalString(), false).ok(),
          "the snapshot loads");
  require(read(loaded).values == read(doc).values, "the snapshot reads the same");
}

// A receiver-2 input: `history` builds the receiver, `blob` is imported into it.
Bytes with_history(BytesView history, BytesView blob) {
  Bytes body;
  for (int i = 0; i < 4; ++i) body.push_back(static_cast<uint8_t>(history.size() >> (8 * i)));
  body.insert(body.end(), history.begin(), history.end());
  body.insert(body.end(), blob.begin(), blob.end());
  return with_selector(2, body);
}

std::vector<Bytes> seeds() {
  const QuomDoc sender = small_doc(1, "hello");
  const Bytes updates = sender.export_(ExportMode::Updates{}).value();
  // The second commit alone: its dependency is missing, so it is parked.
  const Bytes late =
      sender.export_(ExportMode::UpdatesInRange{{IdSpan{1, CounterSpan{8, 10}}}}).value();
  const Bytes snapshot = sender.export_(ExportMode::Snapshot{}).value();
  // The receiver's history in the input: the first commit as a snapshot, then the second.
  const Bytes first = sender.export_(ExportMode::SnapshotAt{Frontiers(ID{1, 7})}).value();
  return {
      with_selector(0, updates),  with_selector(1, updates),  with_selector(1, late),
      with_selector(0, snapshot), with_selector(1, snapshot), with_history(first, late),
  };
}

TESSAVANT_FUZZ_TARGET(doc_import, run, seeds);

}  // namespace doc_import_fuzz_local
}  // namespace

}  // namespace quom::fuzz
