// The part of an op that one change slice of a replay covers, as the calculators receive it, and
// whether the op counts as applied below the diff's start version.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "quom-internal/change/change.h"
#include "quom-internal/change/rich_op.h"
#include "quom-internal/oplog/replay_mode.h"
#include "quom-internal/version/version_vector.h"

namespace quom::diff_calc {

// The counters [lo, hi) of `op` inside the slice [start, end).
// REQUIRES: the op overlaps the slice.
struct OpInSlice {
  Counter lo;
  Counter hi;

  OpInSlice(const Op& op, Counter start, Counter end)
      : lo(std::max(op.counter, start)),
        hi(static_cast<Counter>(std::min<int64_t>(op.ctr_end(), end))) {}

  // The op as a rich op over units 0 to its length: borrowed when whole, sliced otherwise, with
  // the Lamport time of its first unit.
  RichOp rich_op(const Change& change, const Op& op) const {
    if (lo == op.counter && hi == op.ctr_end())
      return RichOp::borrowed(change, op, 0, op.atom_len());
    const Lamport lamport =
        change.lamport + static_cast<Lamport>(int64_t{lo} - int64_t{change.id.counter});
    return RichOp::owned(
        op.slice(static_cast<size_t>(lo - op.counter), static_cast<size_t>(hi - op.counter)),
        change.id.peer, lamport, change.timestamp, 0, static_cast<size_t>(hi - lo));
  }
};

// Whether an op met at version `before` (the version just before it) counts as applied below the
// diff's start version `from_vv`, which the sequence calculators record: `before` is strictly
// below `from_vv`, and when the op log named an import set, that set holds the container (an
// empty one holds none).
inline bool is_below_from(const VersionVector& before, const VersionVector& from_vv,
                          const std::optional<ContainerIdxSet>& import_set, ContainerIdx idx) {
  return before < from_vv && (!import_set || import_set->contains(idx));
}

}  // namespace quom::diff_calc
