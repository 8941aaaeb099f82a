// The check, when an op-log section is imported, that its blocks hold exactly the history its
// stored versions name. The causal graph trusts the change store: a block missing from a peer's
// run, a dependency on an op the store does not hold or a change timed before its dependencies
// would later stop the process or send it round a cycle, so such bytes are refused at the import.
#pragma once

#include "base/result.h"
#include "quom-common/error.h"
#include "quom-internal/version/frontiers.h"
#include "quom-internal/version/version_vector.h"
#include "quom-kv-store/kv_store.h"

namespace quom {

// Holds when, for every peer, the blocks are keyed by their own first id and follow each other
// without gap or overlap from `start_vv`'s counter (0 when absent) to `vv`'s, and every change's
// dependencies are ops of that history (or lie before `start_vv`, in a shallow history) with
// Lamport times below the change's, and `frontiers` are exactly the heads of that history: each
// peer's last op that no stored change depends on (for a peer without stored ops in a shallow
// history, one that `start_frontiers` names). Anything else is DecodeDataCorruptionError; a block
// whose header cannot be read fails with the header's own error.
Result<void, QuomError> check_stored_history(const kv::KvStore& store, const VersionVector& vv,
                                             const VersionVector& start_vv,
                                             const Frontiers& frontiers,
                                             const Frontiers& start_frontiers);

}  // namespace quom
