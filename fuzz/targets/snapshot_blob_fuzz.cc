// Snapshot blobs as an empty document receives them: the header check, the mode-3 body's sections
// and the load with its checks. A blob that loads reads every root deeply, and its document
// exports a snapshot that a second empty document loads to the same version.
#include <utility>
#include <vector>

#include "fuzz/round_trip.h"
#include "quom-internal/encoding/blob_header.h"
#include "quom-internal/encoding/fast_snapshot.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/txn/transaction.h"

namespace quom::fuzz {
namespace {

// Loads as the import does: with the transaction slot held.
Result<ImportStatus, QuomError> load(const QuomDoc& doc, BytesView blob) {
  const ParsedBlob parsed = QUOM_TRY(parse_blob_header(blob));
  if (parsed.mode != BlobMode::kFastSnapshot && parsed.mode != BlobMode::kDeprecatedSnapshot) {
    return err(QuomError::DecodeError{"not a snapshot"});
  }
  auto slot = doc.inner()->txn->lock();
  Result<ImportStatus, QuomError> status =
      decode_snapshot(doc, parsed.mode, parsed.body, InternalString());
  (void)doc.drop_pending_events();
  return status;
}

// Every container value of the state, read through its full state.
void read_all(const QuomDoc& doc) {
  auto state = doc.inner()->state->lock();
  state->store.inner().load_all();
  for (ContainerIdx idx : state->store.inner().resident_containers()) {
    (void)state->store.get_or_create_mut(idx).get_value();
  }
}

void run(BytesView input) {
  QuomDoc doc;
  if (!load(doc, input).ok()) return;
  read_all(doc);
  Result<Bytes, QuomEncodeError> again = doc.export_(ExportMode::Snapshot{});
  require(again.ok(), "a loaded document exports a snapshot");
  QuomDoc other;
  require(load(other, *again).ok(), "the exported snapshot loads");
  require(other.oplog_vv() == doc.oplog_vv(), "the snapshot loads to the same version");
}

void edit(const QuomDoc& doc, ContainerIdx idx, RawOpContent content, EventHint hint) {
  Transaction txn = Transaction::new_with_origin(doc.inner(), "").value();
  require(txn.apply_local_op(idx, std::move(content), std::move(hint), doc).ok(), "seed edit");
  require(txn._commit().ok(), "seed commit");
}

std::vector<Bytes> seeds() {
  std::vector<Bytes> out;
  QuomDoc empty;
  out.push_back(empty.export_(ExportMode::Snapshot{}).value());

  QuomDoc doc;
  doc.inner()->peer->store(1);  // seeds that do not change from one writing to the next
  const SharedArena& arena = doc.inner()->arena;
  const ContainerIdx text =
      arena.register_container(ContainerID::new_root("t", ContainerType::Text));
  const ContainerIdx map = arena.register_container(ContainerID::new_root("m", ContainerType::Map));
  const ContainerIdx tasks =
      arena.register_container(ContainerID::new_root("l", ContainerType::MovableList));
  edit(doc, text, RawListOp(RawListOp::Insert{RawListOp::Insert::Text{"hello", 5}, 0}),
       EventHint::InsertText{0, 5, 5, {}});
  edit(doc, map, MapSet{InternalString("k"), QuomValue(1)},
       EventHint::Map{InternalString("k"), QuomValue(1)});
  edit(doc, tasks, RawListOp(RawListOp::Insert{QuomList{QuomValue("a"), QuomValue("b")}, 0}),
       EventHint::InsertList{2, 0});
  const Bytes full = doc.export_(ExportMode::Snapshot{}).value();
  out.push_back(full);
  // The same history without a state section: the loader computes the state from it.
  fast_snapshot::Snapshot s =
      fast_snapshot::parse_snapshot_body(BytesView(full).subspan(kBlobHeaderSize)).value();
  s.state_bytes.reset();
  out.push_back(encode_with_capacity(BlobMode::kFastSnapshot, kBlobHeaderSize,
                                     [&](Bytes& body) -> Result<void, QuomEncodeError> {
                                       fast_snapshot::_encode_snapshot(s, body);
                                       return {};
                                     })
                    .value());
  return out;
}

}  // namespace

TESSAVANT_FUZZ_TARGET(snapshot_blob, run, seeds);

}  // namespace quom::fuzz
