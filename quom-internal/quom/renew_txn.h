// The renewal of a document's auto-commit transaction, for callers that can meet a document whose
// slot cannot be refilled.
//
//   QUOM_TRY(renew_auto_commit_txn(doc, pending));   // an error leaves the slot empty
#pragma once

#include <optional>

#include "base/result.h"
#include "quom-common/error.h"
#include "quom-internal/quom/quom_doc.h"

namespace quom {

// Opens the next transaction (with `options`, when given) in an empty slot of an editable
// auto-commit document; nothing to do otherwise. A document checked out to an older version with
// detached editing on, whose peer already has later operations, first takes a new peer id. An
// opening that still fails (history that cannot be read where the state stands) is returned and
// leaves the slot empty; the next edit reports it again. QuomDoc::renew_txn_if_auto_commit is
// this with the error dropped.
Result<void, QuomError> renew_auto_commit_txn(const QuomDoc& doc,
                                              std::optional<CommitOptions> options);
// As renew_auto_commit_txn, but a refusal under the peer takes no new one: the undo paths leave
// the slot empty (false) and move back to the latest version instead.
bool try_renew_txn_if_auto_commit(const QuomDoc& doc, std::optional<CommitOptions> options);
// QuomDoc::start_auto_commit with the opening's error returned instead of dropped.
Result<void, QuomError> start_auto_commit_checked(const QuomDoc& doc);

}  // namespace quom
