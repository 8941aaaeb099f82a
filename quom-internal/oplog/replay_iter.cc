#include "quom-internal/oplog/replay_iter.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "base/panic.h"
#include "quom-internal/oplog/replay_base.h"

namespace quom {
namespace {

// The counter just past the change's last operation; its first counter when it has none.
int64_t change_end(const Change& c) {
  if (c.ops.size() == 0) return c.id.counter;
  const Op& first = c.ops[0];
  const Op& last = c.ops[c.ops.size() - 1];
  const size_t last_len = last.atom_len();
  if (last_len > static_cast<size_t>(std::numeric_limits<Counter>::max())) {
    QUOM_PANIC("an operation is longer than the counter range");
  }
  return int64_t{c.id.counter} + (int64_t{last.counter} - first.counter) +
         static_cast<int64_t>(last_len);
}

}  // namespace

ChangeReplayIter::ChangeReplayIter(const AppDag& dag, ChangeLookup changes, DagCausalIter causal,
                                   VersionVector start_vv, VersionVector end_vv)
    : causal_(std::move(causal)),
      dag_(&dag),
      changes_(std::move(changes)),
      start_vv_(std::move(start_vv)),
      end_vv_(std::move(end_vv)) {
  if (std::optional<CausalSlice> first = causal_.next()) node_ = std::move(first->node);
}

std::optional<Result<ChangeReplayItem, QuomError>> ChangeReplayIter::next() {
  using Out = std::optional<Result<ChangeReplayItem, QuomError>>;
  if (!node_) return std::nullopt;
  const AppDagNode node = *node_;
  const PeerID peer = node->peer;
  BlockChangeRef change;
  Counter start = 0;
  Counter end = 0;
  {
    SharedVersionVector::MutRef vv = vv_.borrow_mut();
    vv->clear();
    Result<ImVersionVector, QuomError> node_vv = dag_->try_ensure_vv_for(node);
    if (!node_vv.ok()) {
      node_.reset();
      return Out(err(std::move(node_vv).error()));
    }
    vv->extend_to_include_vv(node_vv.value());

    start = std::max({counter_, node->cnt, start_vv_.get(peer)});
    end = std::min(end_vv_.get(peer), node->end());
    std::optional<BlockChangeRef> found = changes_.get_change(ID{peer, start});
    if (!found) {
      // A history whose graph names changes its store lacks came from damaged received data:
      // the import that brought it rolls back on this error.
      std::optional<QuomError> corrupt = changes_.corrupt_block_error();
      node_.reset();
      return Out(
          err(corrupt ? std::move(*corrupt) : QuomError(QuomError::DecodeDataCorruptionError{})));
    }
    change = std::move(*found);

    const int64_t c_end = change_end(*change);
    if (c_end >= end) {
      std::optional<CausalSlice> next = causal_.next();
      node_ = next ? std::optional(std::move(next->node)) : std::nullopt;
      counter_ = 0;
    } else {
      counter_ = static_cast<Counter>(c_end);
    }
    const Counter first = change->id.counter;
    if (first >= 1 && vv->get(peer) < first) vv->set(peer, first);
  }
  return Out(ChangeReplayItem{std::move(change), start, end, vv_});
}

namespace oplog {

Result<ReplayFromBase, QuomError> try_iter_from_replay_base_causally(
    const AppDag& dag, const ChangeLookup& changes, const VersionVector& from_vv,
    const Frontiers& from, const VersionVector& to_vv, const Frontiers& to) {
  VersionVector merged = merged_vv(from_vv, to_vv);
  ReplayMode mode = QUOM_TRY(decide_replay_mode(dag, changes, from_vv, from, to_vv, to));
  ReplayBase base =
      QUOM_TRY(try_replay_base(dag, changes, from_vv, from, to_vv, to, mode.meet, merged));
  DagCausalIter causal =
      QUOM_TRY(DagCausalIter::try_new(dag, base.frontiers, base.vv.diff(merged).right, &from_vv));
  VersionVector base_vv = base.vv;
  return ReplayFromBase{
      .containers = std::move(mode.containers),
      .replay_base_vv = std::move(base_vv),
      .mode = mode.mode,
      .replay_base_is_critical = base.critical,
      .iter =
          ChangeReplayIter(dag, changes, std::move(causal), std::move(base.vv), std::move(merged)),
  };
}

}  // namespace oplog
}  // namespace quom
