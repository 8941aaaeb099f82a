// Snapshot blobs as an empty document receives them: the header check, the mode-3 body's sections
// and the load with its checks. A blob that loads reads every root deeply, and its document
// exports a snapshot (for a shallow history, through the shallow writer) that a second empty
// document loads to the same version.
#include <utility>
#include <vector>

#include "fuzz/round_trip.h"
#include "quom-internal/encoding/blob_header.h"
#include "quom-internal/encoding/fast_snapshot.h"
#include "quom-internal/encoding/style_redaction.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/txn/transaction.h"

namespace quom::fuzz {
namespace {
namespace snapshot_blob_fuzz_local {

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
  // A shallow document's states pass the style redaction, whose walk is stricter than the state
  // decoder (an end anchor without its start loads, but is not written again).
  if (!again.ok() && doc.inner()->oplog->lock()->dag().is_shallow()) {
    const auto* e = again.error().get_if<QuomEncodeError::DecodeError>();
    require(e != nullptr && e->message.starts_with(shallow_snapshot::kRedactContext),
            "a shallow document exports a snapshot or refuses its states");
    return;
  }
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

Bytes exported(const QuomDoc& doc, const ExportMode& mode) {
  Result<Bytes, QuomEncodeError> blob = doc.export_(mode);
  require(blob.ok(), blob.ok() ? "seed export" : to_string(blob.error()).c_str());
  return std::move(blob).value();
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

  // Shallow snapshots of a history with a style over text deleted before the start: one without a
  // state section, one whose 300 later ops bring the latest state as an overlay, and a state-only
  // one. A loaded shallow document exports through the shallow writer.
  QuomDoc styled;
  styled.inner()->peer->store(2);
  const ContainerIdx body =
      styled.inner()->arena.register_container(ContainerID::new_root("t", ContainerType::Text));
  edit(styled, body, RawListOp(RawListOp::Insert{RawListOp::Insert::Text{"abcdef", 6}, 0}),
       EventHint::InsertText{0, 6, 6, {}});
  const InternalString bold("bold");
  Transaction mark = Transaction::new_with_origin(styled.inner(), "").value();
  require(mark.apply_local_op(body,
                              RawListOp(RawListOp::StyleStart{
                                  0, 2, bold, QuomValue(true),
                                  TextStyleInfoFlag::from_expand(StyleExpand::kAfter, false)}),
                              EventHint::Mark{0, 2, Style{bold, QuomValue(true)}}, styled)
              .ok(),
          "seed mark");
  require(mark.apply_local_op(body, RawListOp(RawListOp::StyleEnd{}), EventHint::MarkEnd{}, styled)
              .ok(),
          "seed mark end");
  require(mark._commit().ok(), "seed mark commit");
  // "ab", past the style's start anchor at position 0.
  edit(styled, body, RawListOp(DeleteSpanWithId{ID{2, 0}, DeleteSpan{1, 2}}),
       EventHint::DeleteText{DeleteSpan{0, 2}, 2});
  const Frontiers start = styled.inner()->oplog->lock()->dag().frontiers();
  edit(styled, body, RawListOp(RawListOp::Insert{RawListOp::Insert::Text{"gh", 2}, 4}),
       EventHint::InsertText{4, 2, 2, {}});
  out.push_back(exported(styled, ExportMode::ShallowSnapshot{start}));
  out.push_back(exported(styled, ExportMode::StateOnly{start}));
  const std::string later(300, 'x');
  edit(styled, body,
       RawListOp(RawListOp::Insert{
           RawListOp::Insert::Text{later, static_cast<uint32_t>(later.size())}, 6}),
       EventHint::InsertText{6, 300, 300, {}});
  out.push_back(exported(styled, ExportMode::ShallowSnapshot{start}));
  return out;
}

TESSAVANT_FUZZ_TARGET(snapshot_blob, run, seeds);

}  // namespace snapshot_blob_fuzz_local
}  // namespace

}  // namespace quom::fuzz
