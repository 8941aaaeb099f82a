// What the diff calculator tests' histories share: the Lamport time and header of a peer's next
// change, an op log of its own with the versions and diffs the tests read off it, the record a
// calculation gives one container, and a change moved into another arena.
#pragma once

#include <algorithm>
#include <optional>
#include <utility>

#include "base/panic.h"
#include "quom-internal/diff_calc/diff_calculator.h"
#include "quom-internal/oplog/oplog.h"

namespace quom::calc_test {

// The Lamport time of a change on `deps` (ids `oplog` holds): one past the latest of them.
inline Lamport lamport_on(const OpLog& oplog, const Frontiers& deps) {
  Lamport lamport = 0;
  for (const ID& dep : deps) {
    Result<std::optional<Lamport>, QuomError> at = oplog.dag().try_get_lamport(dep);
    if (!at.ok() || !at.value()) QUOM_PANIC("a dep should be in the history");
    lamport = std::max(lamport, static_cast<Lamport>(*at.value() + 1));
  }
  return lamport;
}

// The change `peer` makes next on `deps`, still without ops: its counter follows the peer's last
// op in `oplog` and its Lamport time the deps'.
inline Change next_change(const OpLog& oplog, PeerID peer, Frontiers deps) {
  Change c;
  c.id = ID{peer, oplog.dag().vv().get(peer)};
  c.lamport = lamport_on(oplog, deps);
  c.deps = std::move(deps);
  return c;
}

// An op log over an arena of its own, with the versions and diffs between them.
struct CalcHistory {
  SharedArena arena;
  Configure config;
  OpLog oplog{arena, config};

  ContainerIdx idx(const ContainerID& id) const { return arena.register_container(id); }
  VersionVector vv() const { return oplog.dag().vv(); }
  Frontiers frontiers_of(const VersionVector& vv) const {
    Result<Frontiers, QuomError> f = oplog.dag().try_vv_to_frontiers(vv);
    if (!f.ok()) QUOM_PANIC("the version should be in the history");
    return f.value();
  }
  // The diff from `from` to `to` through `calc`.
  Result<DiffCalcResult, QuomError> diff(DiffCalculator& calc, const VersionVector& from,
                                         const VersionVector& to) const {
    return calc.try_calc_diff_internal(oplog, from, frontiers_of(from), to, frontiers_of(to),
                                       nullptr);
  }
  // The same through a fresh once calculator.
  Result<DiffCalcResult, QuomError> diff_once(const VersionVector& from,
                                              const VersionVector& to) const {
    DiffCalculator calc = DiffCalculator::once();
    return diff(calc, from, to);
  }
};

// The record of `idx`; null when there is none.
inline const InternalContainerDiff* record_of(const DiffCalcResult& r, ContainerIdx idx) {
  for (const InternalContainerDiff& d : r.diffs) {
    if (d.idx == idx) return &d;
  }
  return nullptr;
}

// The delta of kind D in the record of `idx`; null when there is no record or it holds another.
template <class D>
const D* delta_of(const DiffCalcResult& r, ContainerIdx idx) {
  const InternalContainerDiff* d = record_of(r, idx);
  if (d == nullptr) return nullptr;
  const InternalDiff* internal = d->diff.as_internal();
  return internal ? internal->get_if<D>() : nullptr;
}

// The change with its ops' containers registered in `to` instead of `from`.
inline Change in_arena(Change c, const SharedArena& from, const SharedArena& to) {
  RleVec<Op> ops;
  for (Op op : c.ops) {
    op.container = to.register_container(*from.idx_to_id(op.container));
    ops.push(std::move(op));
  }
  c.ops = std::move(ops);
  return c;
}

}  // namespace quom::calc_test
