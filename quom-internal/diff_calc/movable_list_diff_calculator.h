// MovableListDiffCalculator: the diff of one movable list between two versions, in two halves.
// The sequence of list items goes through the list calculator's tracker, in which a move is a
// deletion at its source plus a one-unit move anchor at its target; the elements (each with a
// value and the item it stands on) are recorded during the replay, and in Checkout and Import
// mode read from the op log's movable-list history cache at both versions instead.
//
//   MovableListDiffCalculator calc;
//   calc.start_tracking(oplog, base_vv, mode);
//   QUOM_TRY(calc.apply_change(oplog, rich_op, &vv_before));
//   CalcDiffOutput out = QUOM_TRY(calc.calculate_diff(idx, oplog, info, on_child));
//
// The mode of its result is the mode given to start_tracking.
#pragma once

#include <memory>
#include <unordered_map>

#include "quom-internal/delta/movable_list_delta.h"
#include "quom-internal/diff_calc/list_diff_calculator.h"

namespace quom {

// The moves integrated into a tracker: the id of the list item each move created, and the
// element it moved there.
using PositionElements = std::unordered_map<ID, IdLp>;

class MovableListDiffCalculator {
 public:
  MovableListDiffCalculator()
      : list_(std::make_unique<ListDiffCalculator>()), inner_(std::make_unique<Inner>()) {}

  // The list calculator's start_tracking, then takes `mode`. Element changes and moves stay.
  void start_tracking(const OpLog& oplog, const VersionVector& vv, DiffMode mode);
  // Records the element the op inserts, moves or sets, newest (Lamport, peer) first; then checks
  // the tracker out to `vv` when given and integrates the op (a set changes no position).
  // Errors: DecodeDataCorruptionError for positions, lengths or move sources that do not fit the
  // list, and for an element id whose Lamport time cannot be one (2^32 - 1).
  Result<void, QuomError> apply_change(const OpLog& oplog, const RichOp& op,
                                       const VersionVector* vv);
  // The item delta (each insert the ids of the new items) and the element changes from
  // info.from_vv to info.to_vv: as recorded in ImportGreaterUpdates and Linear mode (which
  // empties the record), else every element recorded or standing on an inserted item, as the
  // history cache has it at info.to_vv, left out when it has no position there; a new element's
  // container value is reported to `on_child`. The tracker is rebuilt first when the diff runs
  // backwards, starts off the replay base or met ops below its start. Errors as the list
  // calculator's, and DecodeDataCorruptionError for a move without a source position in the
  // history cache and an element placed in info.to_vv without a value.
  Result<CalcDiffOutput, QuomError> calculate_diff(ContainerIdx idx, const OpLog& oplog,
                                                   const DiffCalcVersionInfo& info,
                                                   const OnChildContainer& on_child);
  void finish_this_round() {}
  void note_op_below_from() { list_->note_op_below_from(); }

  // Integrates one movable-list op into `tracker`, recording moves in `moves`. Inserts and
  // deletes as the list tracker does; a set changes nothing; a move deletes its source unit and
  // integrates a move anchor at its target, or, integrated before, is shown again. In `exact`
  // form the source unit's id is read from the history cache (the element's position at the
  // tracker's version), so that placeholder content it deletes takes its real id; a move whose
  // element has no position there fails (DecodeDataCorruptionError: a received history may name
  // elements it does not hold). REQUIRES: `op` is a list op.
  static Result<void, QuomError> apply_op_to_tracker(ListTracker& tracker, PositionElements& moves,
                                                     const OpLog& oplog, const RichOp& op,
                                                     bool exact);
  // Replaces the tracker and the moves by ones holding every op of the container in `vv`,
  // replayed from the empty version in exact form. Element changes, the placeholder version and
  // the mode stay.
  Result<void, QuomError> rebuild_full_tracker(ContainerIdx idx, const OpLog& oplog,
                                               const VersionVector& vv);

  DiffMode mode() const { return inner_->mode; }
  const ListDiffCalculator& list() const { return *list_; }
  const std::unordered_map<CompactIdLp, ElementDelta>& element_changes() const {
    return inner_->element_changes;
  }
  const PositionElements& position_elements() const { return inner_->position_elements; }

 private:
  struct Inner {
    std::unordered_map<CompactIdLp, ElementDelta> element_changes;
    PositionElements position_elements;
    DiffMode mode = DiffMode::kCheckout;
  };

  Result<void, QuomError> record_element_change(const RichOp& op);
  // Checkout and Import: every element of the result as the history cache has it at both
  // versions.
  Result<void, QuomError> elements_from_history(
      ContainerIdx idx, const OpLog& oplog, const DiffCalcVersionInfo& info,
      const OnChildContainer& on_child,
      std::unordered_map<CompactIdLp, ElementDelta>& elements) const;

  std::unique_ptr<ListDiffCalculator> list_;  // never null
  std::unique_ptr<Inner> inner_;              // never null
};

static_assert(DiffCalculatorTrait<MovableListDiffCalculator>);

}  // namespace quom
