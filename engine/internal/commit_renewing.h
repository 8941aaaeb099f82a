// The office engine's one way to commit: the open transaction as one change, with no origin,
// message or timestamp, and a new transaction opened at once (not part of the engine's interface).
#pragma once

#include "quom-internal/quom/commit_options.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/txn/transaction.h"

namespace tessavant::engine::internal {

inline void commit_renewing(const quom::QuomDoc& doc) {
  quom::CommitOptions renew;
  renew.immediate_renew = true;
  (void)doc.commit_internal(renew, false);
}

}  // namespace tessavant::engine::internal
