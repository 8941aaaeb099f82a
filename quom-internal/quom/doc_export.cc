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
              return encode_with_capacity(BlobMode::kFastUpdates, kBlobHeaderSize,
                                          [&](Bytes& out) -> Result<void, QuomEncodeError> {
                                            export_fast_updates(*this, m.from, out);
                                            return {};
                                          });
            },
            [&](const ExportMode::UpdatesInRange& m) -> Result<Bytes, QuomEncodeError> {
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
