#include "quom-internal/diff_calc/replay_from_empty.h"

#include "quom-internal/diff_calc/op_in_slice.h"
#include "quom-internal/oplog/oplog.h"

namespace quom {

Result<void, QuomError> replay_container_ops_from_empty(ContainerIdx idx, const OpLog& oplog,
                                                        const VersionVector& vv,
                                                        RebuildOpVisitor& visitor) {
  const Frontiers frontiers = QUOM_TRY(oplog.dag().try_vv_to_frontiers(vv));
  ReplayFromBase replay = QUOM_TRY(
      oplog.try_iter_from_replay_base_causally(VersionVector(), Frontiers(), vv, frontiers));
  while (std::optional<Result<ChangeReplayItem, QuomError>> next = replay.iter.next()) {
    if (!next->ok()) return err(std::move(*next).error());
    ChangeReplayItem& item = next->value();
    const Change& change = *item.change;
    const PeerID peer = change.id.peer;
    for (const Op& op : change.ops) {
      if (op.container != idx || op.ctr_end() <= item.start || op.counter >= item.end) continue;
      const diff_calc::OpInSlice part(op, item.start, item.end);
      {
        SharedVersionVector::MutRef before = item.vv.borrow_mut();
        if (before->get(peer) < part.lo) before->set(peer, part.lo);
      }
      SharedVersionVector::Ref before = item.vv.borrow();
      QUOM_TRY(visitor.visit(*before, part.rich_op(change, op)));
    }
  }
  return {};
}

}  // namespace quom
