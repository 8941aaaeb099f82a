// The renewal of a document's auto-commit transaction, for callers that can meet a document whose
// slot cannot be refilled.
//
//   if (!try_renew_txn_if_auto_commit(doc, pending)) { /* the slot stays empty */ }
#pragma once

#include <optional>

#include "quom-internal/quom/quom_doc.h"

namespace quom {

// Opens the next transaction (with `options`, when given) in an empty slot of an editable
// auto-commit document; true when nothing needed opening. False when no transaction could be
// opened: a document checked out to an older version with detached editing on, whose peer
// already has later operations (ConcurrentOpsWithSamePeerID); the slot then stays empty.
// QuomDoc::renew_txn_if_auto_commit is this with a stop on false.
bool try_renew_txn_if_auto_commit(const QuomDoc& doc, std::optional<CommitOptions> options);

}  // namespace quom
