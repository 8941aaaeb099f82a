// The replay of one container's ops from the empty version, with which the sequence calculators
// rebuild their trackers in full.
//
//   struct Visitor : RebuildOpVisitor {
//     Result<void, QuomError> visit(const VersionVector& vv, const RichOp& op) override { ... }
//   } visitor;
//   QUOM_TRY(replay_container_ops_from_empty(idx, oplog, vv, visitor));
#pragma once

#include "base/result.h"
#include "quom-common/error.h"
#include "quom-internal/change/rich_op.h"
#include "quom-internal/container/idx.h"
#include "quom-internal/version/version_vector.h"

namespace quom {

class OpLog;

// Takes the ops of the container whose tracker is rebuilt; each kind's tracker has its own.
class RebuildOpVisitor {
 public:
  virtual ~RebuildOpVisitor() = default;
  // `op` is one op of the container, sliced to the replay's range (unit range 0 to its length),
  // and `vv` the version just before it. A failure ends the replay with that error.
  virtual Result<void, QuomError> visit(const VersionVector& vv, const RichOp& op) = 0;
};

// Feeds every op of container `idx` contained in `vv` to the visitor, in causal order, from the
// empty version. A shallow history replays from its shallow root: the ops before it are not in
// the history, and the caller seeds them from the root's state. Errors are the causal graph's
// conversion of `vv`, the op log's replay and the visitor's.
Result<void, QuomError> replay_container_ops_from_empty(ContainerIdx idx, const OpLog& oplog,
                                                        const VersionVector& vv,
                                                        RebuildOpVisitor& visitor);

}  // namespace quom
