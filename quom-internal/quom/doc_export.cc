// QuomDoc::export_: the commit with the slot kept, the history check around the body writer and
// the renewal of the transaction on every path.
#include <optional>
#include <string>
#include <utility>

#include "quom-internal/encoding/blob_header.h"
#include "quom-internal/encoding/fast_snapshot.h"
#include "quom-internal/encoding/fast_updates.h"
#include "quom-internal/encoding/shallow_snapshot.h"
#include "quom-internal/encoding/version_reachable.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/txn/transaction.h"
#include "quom-internal/utils/overloaded.h"

namespace quom {
namespace {

std::optional<QuomEncodeError> recorded_block_failure(const QuomDocInner& inner) {
  std::optional<QuomError> e = inner.oplog->lock()->change_store().corrupt_block_error();
  if (!e) return std::nullopt;
  return QuomEncodeError::from(*e);
}

// Whether an updates export from `from` (all of it when none) hands on history that a snapshot
// load took in unchecked.
bool hands_on_unchecked(const OpLog& oplog, const VersionVector* from) {
  if (oplog.unchecked_loaded_vv().empty()) return false;
  if (from == nullptr) return true;
  for (const auto& [peer, end] : oplog.unchecked_loaded_vv()) {
    if (from->get(peer) < end) return true;
  }
  return false;
}

// Before an updates export hands on history a snapshot load took in unchecked: the checks an
// import runs, by importing the whole history into a scratch document once. A damaged body that
// parses (an op on a container nothing creates, a deletion naming other units than its
// position) is found here, not by the receiver; the failure is kept for later exports. A
// shallow history is not checked: no document can import it without its root state.
Result<void, QuomEncodeError> check_loaded_history(const QuomDoc& doc, const VersionVector* from) {
  {
    auto oplog = doc.inner()->oplog->lock();
    if (!hands_on_unchecked(*oplog, from) || oplog->dag().is_shallow()) return {};
    if (const std::optional<QuomError>& failed = oplog->loaded_history_error()) {
      return err(QuomEncodeError::from(*failed));
    }
  }
  Bytes history = QUOM_TRY(encode_with_capacity(BlobMode::kFastUpdates, kBlobHeaderSize,
                                                [&](Bytes& out) -> Result<void, QuomEncodeError> {
                                                  export_fast_updates(doc, VersionVector(), out);
                                                  return {};
                                                }));
  if (std::optional<QuomEncodeError> e = recorded_block_failure(*doc.inner())) return err(*e);
  const QuomDoc scratch;
  Result<ImportStatus, QuomError> checked =
      scratch.import_with_history_mode(history, InternalString(), /*lenient_values=*/false);
  auto oplog = doc.inner()->oplog->lock();
  if (!checked.ok()) {
    oplog->set_loaded_history_check(oplog->unchecked_loaded_vv(), checked.error());
    return err(QuomEncodeError::from(checked.error()));
  }
  oplog->set_loaded_history_check(VersionVector(), std::nullopt);
  return {};
}

Result<Bytes, QuomEncodeError> reachable_snapshot_blob(
    const QuomDoc& doc, const Frontiers& version,
    Result<void, QuomEncodeError> (*writer)(const QuomDoc&, const Frontiers&, Bytes&)) {
  if (Result<void, std::string> reachable = check_target_version_reachable(doc, version);
      !reachable.ok()) {
    return err(QuomEncodeError::FrontiersNotFound{std::move(reachable).error()});
  }
  return encode_with_capacity(
      BlobMode::kFastSnapshot, kBlobHeaderSize,
      [&](Bytes& out) -> Result<void, QuomEncodeError> { return writer(doc, version, out); });
}

}  // namespace

Result<Bytes, QuomEncodeError> QuomDoc::export_(const ExportMode& mode) const {
  return export_inner(mode, /*validate=*/true);
}

Result<Bytes, QuomEncodeError> QuomDoc::export_inner(const ExportMode& mode, bool validate) const {
  auto [pending, slot] = commit_internal(CommitOptions{}, /*return_pending_options=*/true);
  auto run = [&]() -> Result<Bytes, QuomEncodeError> {
    if (validate) {
      if (std::optional<QuomEncodeError> e = recorded_block_failure(*inner_)) return err(*e);
    }
    Result<Bytes, QuomEncodeError> blob = std::visit(
        Overloaded{
            [&](const ExportMode::Updates& m) -> Result<Bytes, QuomEncodeError> {
              if (validate) QUOM_TRY(check_loaded_history(*this, &m.from));
              return encode_with_capacity(BlobMode::kFastUpdates, kBlobHeaderSize,
                                          [&](Bytes& out) -> Result<void, QuomEncodeError> {
                                            export_fast_updates(*this, m.from, out);
                                            return {};
                                          });
            },
            [&](const ExportMode::UpdatesInRange& m) -> Result<Bytes, QuomEncodeError> {
              if (validate) QUOM_TRY(check_loaded_history(*this, nullptr));
              auto oplog = inner_->oplog->lock();
              return encode_with_capacity(BlobMode::kFastUpdates, kBlobHeaderSize,
                                          [&](Bytes& out) -> Result<void, QuomEncodeError> {
                                            export_fast_updates_in_range(*oplog, m.spans, out);
                                            return {};
                                          });
            },
            [&](const ExportMode::Snapshot&) { return export_fast_snapshot(*this); },
            [&](const ExportMode::ShallowSnapshot& m) {
              return reachable_snapshot_blob(*this, m.frontiers,
                                             &shallow_snapshot::export_shallow_snapshot);
            },
            [&](const ExportMode::StateOnly& m) {
              const Frontiers at =
                  m.frontiers ? *m.frontiers : inner_->oplog->lock()->dag().frontiers();
              return reachable_snapshot_blob(*this, at,
                                             &shallow_snapshot::export_state_only_snapshot);
            },
            [&](const ExportMode::SnapshotAt& m) {
              return reachable_snapshot_blob(*this, m.version, &export_snapshot_at);
            },
        },
        mode.variant);
    if (blob.ok() && validate) {
      if (std::optional<QuomEncodeError> e = recorded_block_failure(*inner_)) return err(*e);
    }
    return blob;
  };
  Result<Bytes, QuomEncodeError> result = run();
  slot.reset();
  renew_txn_if_auto_commit(std::move(pending));
  return result;
}

}  // namespace quom
