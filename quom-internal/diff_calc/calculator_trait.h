// What the diff driver and the per-kind diff calculators share: the versions of one calculation,
// the callback through which a calculator reports the child containers its diff creates, the
// result of one container's calculation, and the four operations every calculator offers.
//
//   calc.start_tracking(oplog, replay_base_vv, DiffMode::kCheckout);
//   QUOM_TRY(calc.apply_change(oplog, rich_op, &vv_before));   // then nullptr within the change
//   CalcDiffOutput out = QUOM_TRY(calc.calculate_diff(idx, oplog, info, on_child));
//   calc.finish_this_round();
//
// There is no base class: each kind implements the operations as plain methods and the
// ContainerDiffCalculator union forwards to them; `DiffCalculatorTrait<C>` checks the shapes.
#pragma once

#include <concepts>
#include <functional>
#include <ostream>
#include <string>

#include "base/result.h"
#include "quom-common/container_id.h"
#include "quom-common/error.h"
#include "quom-internal/change/rich_op.h"
#include "quom-internal/container/idx.h"
#include "quom-internal/diff_calc/diff_mode.h"
#include "quom-internal/event/internal_diff.h"
#include "quom-internal/version/frontiers.h"
#include "quom-internal/version/version_vector.h"

namespace quom {

class OpLog;

// The versions of one calculation. Every member refers to the caller's values, which must outlive
// the info; the calculation only reads them.
struct DiffCalcVersionInfo {
  const VersionVector& from_vv;
  const VersionVector& to_vv;
  const Frontiers& from_frontiers;
  const Frontiers& to_frontiers;
  const VersionVector& replay_base_vv;
  bool replay_base_is_critical = false;
};

// "DiffCalcVersionInfo { from_vv: VersionVector({...}), to_vv: ..., from_frontiers:
// Frontiers([...]), to_frontiers: ..., replay_base_vv: ..., replay_base_is_critical: false }".
std::string debug_string(const DiffCalcVersionInfo& info);
std::ostream& operator<<(std::ostream& os, const DiffCalcVersionInfo& info);

// Called with every child container a diff creates or brings back; registers it in the arena
// and answers its index.
using OnChildContainer = std::function<ContainerIdx(const ContainerID&)>;

// One container's diff and the mode in which its state must apply it.
struct CalcDiffOutput {
  InternalDiff diff;
  DiffMode mode = DiffMode::kCheckout;
};

// Whether the diff changes nothing: no list items, an empty rope, no map entries, no tree items,
// no movable-list items or element changes; the unknown kind's diff always.
bool is_empty_diff(const InternalDiff& diff);

// The operations, in the order the driver calls them for one container in one calculation:
//   start_tracking   once, when the container's first op is met, with the replay base and mode
//   apply_change     once per replayed op; `vv` is the version just before the op for the
//                    container's first op of a change, null for its later ops in that change
//   calculate_diff   once: the diff from info.from_vv to info.to_vv
//   finish_this_round  drops what belonged to the calculation
// apply_change and calculate_diff fail only on a history that contradicts itself (received data);
// the driver then abandons the calculation.
template <class C>
concept DiffCalculatorTrait = requires(C& c, const OpLog& oplog, const VersionVector& vv,
                                       DiffMode mode, const RichOp& op, ContainerIdx idx,
                                       const DiffCalcVersionInfo& info,
                                       const OnChildContainer& on_child) {
  { c.start_tracking(oplog, vv, mode) } -> std::same_as<void>;
  { c.apply_change(oplog, op, &vv) } -> std::same_as<Result<void, QuomError>>;
  {
    c.calculate_diff(idx, oplog, info, on_child)
    } -> std::same_as<Result<CalcDiffOutput, QuomError>>;
  { c.finish_this_round() } -> std::same_as<void>;
};

}  // namespace quom
