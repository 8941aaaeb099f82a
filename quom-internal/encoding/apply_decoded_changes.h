// Applying an imported batch of decoded changes to the op log: each change whose deps are known
// is inserted at once, each whose dep is missing is parked until an op covering it lands, and the
// changes parked by earlier imports that this batch unblocks are applied too.
//
//   auto result = apply_decoded_changes_to_oplog(oplog, std::move(changes));
//   if (result.ok() && result.value().depends_on_outdated) -> the import fails: some changes
//     depend on history before the shallow root and were discarded
//
// The caller holds the op log's lock and has already checked and cut the known part of the batch;
// it opens an import checkpoint first when the batch can fail half way, since an error leaves the
// changes inserted so far in the op log.
#pragma once

#include <optional>
#include <vector>

#include "base/result.h"
#include "quom-common/error.h"
#include "quom-internal/change/change.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/version/version_vector.h"

namespace quom {

struct ImportStatus {
  // Per peer, the counter range of what the import added, parked changes it released included.
  VersionRange applied;
  // Per peer, the counter range of this import's changes that stay parked; none when nothing is.
  std::optional<VersionRange> pending;
  // Parked changes (of earlier imports or this one) that this import released but refused, with
  // why: the import itself goes on without them.
  std::vector<DroppedChange> dropped;
  friend bool operator==(const ImportStatus&, const ImportStatus&) = default;
};

struct ApplyDecodedChangesResult {
  ImportStatus status;
  // A change was discarded because its deps lie before the shallow root.
  bool depends_on_outdated = false;
};

// Errors are the causal graph's lookups (a corrupt stored block) and the DecodeError of a change
// of `changes` that does not follow its peer (OpLog::check_follows_its_peer). A released parked
// change that does not, or (under an open checkpoint) that names movable-list elements outside its
// history, is dropped and listed in `status.dropped` (OpLog::try_apply_pending).
Result<ApplyDecodedChangesResult, QuomError> apply_decoded_changes_to_oplog(
    OpLog& oplog, std::vector<Change> changes);

}  // namespace quom
