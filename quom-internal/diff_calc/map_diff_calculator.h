// MapDiffCalculator: the diff of one map container between two versions. A map entry is a
// last-writer-wins register per key, so no CRDT structure is needed: in ImportGreaterUpdates and
// Linear mode the calculator keeps the newest write it saw per key; in Checkout and Import mode
// it only notes the keys written during the replay and then asks the op log's map history cache
// for each key's latest entry at both versions.
//
//   MapDiffCalculator calc(map_idx);
//   calc.start_tracking(oplog, base_vv, DiffMode::kCheckout);
//   QUOM_TRY(calc.apply_change(oplog, rich_set, nullptr));
//   CalcDiffOutput out = QUOM_TRY(calc.calculate_diff(map_idx, oplog, info, on_child));
//
// The driver never passes it an op that both versions hold.
#pragma once

#include <optional>
#include <unordered_map>

#include "quom-common/internal_string.h"
#include "quom-internal/delta/map_delta.h"
#include "quom-internal/diff_calc/calculator_trait.h"

namespace quom {

class MapDiffCalculator {
 public:
  explicit MapDiffCalculator(ContainerIdx container) : container_(container) {}

  // Forgets the keys and takes `mode`; the version is not used.
  void start_tracking(const OpLog& oplog, const VersionVector& vv, DiffMode mode);
  // Records the set. REQUIRES: `op` is a map set (stops the process otherwise). Never fails.
  Result<void, QuomError> apply_change(const OpLog& oplog, const RichOp& op,
                                       const VersionVector* vv);
  // The changed keys: each with its entry at info.to_vv, or without MapValue when the key has no
  // entry there (Checkout results only). Result mode: ImportGreaterUpdates or Linear as tracked,
  // Checkout otherwise. In Checkout and Import mode the history cache decides, and each container
  // value of the result is reported to `on_child`. Fails with the change store's corrupt-block
  // error, or DecodeDataCorruptionError, when the store cannot give a cached entry's op back.
  Result<CalcDiffOutput, QuomError> calculate_diff(ContainerIdx idx, const OpLog& oplog,
                                                   const DiffCalcVersionInfo& info,
                                                   const OnChildContainer& on_child);
  void finish_this_round();

  DiffMode mode() const { return mode_; }

 private:
  bool tracks_newest() const {
    return mode_ == DiffMode::kImportGreaterUpdates || mode_ == DiffMode::kLinear;
  }

  // Checkout and Import: keys without MapValue; the other modes: the newest write per key.
  std::unordered_map<InternalString, std::optional<MapValue>> touched_keys_;
  ContainerIdx container_;
  DiffMode mode_ = DiffMode::kCheckout;
};

static_assert(DiffCalculatorTrait<MapDiffCalculator>);

}  // namespace quom
