// ListDiffCalculator: the diff of one list container between two versions. The list's inserts
// and deletes are replayed into a sequence tracker (list_tracker.h), which is then checked out to
// both versions; the rope's difference becomes the list delta, its inserted values read from the
// tracker's value store. Content the tracker knows only as unknown (elements older than where
// tracking started) is read by id from the history, or, below a shallow root, from the root's
// stored state.
//
//   ListDiffCalculator calc;
//   calc.start_tracking(oplog, base_vv, mode);
//   QUOM_TRY(calc.apply_change(oplog, rich_op, &vv_before));
//   CalcDiffOutput out = QUOM_TRY(calc.calculate_diff(idx, oplog, info, on_child));
//
// A kept calculator keeps its tracker between calculations while the new replay base is neither
// strictly below the version its placeholder stands for nor strictly above what it integrated.
// Its diffs always apply in Checkout mode.
#pragma once

#include <memory>

#include "quom-internal/diff_calc/calculator_trait.h"
#include "quom-internal/diff_calc/list_tracker.h"

namespace quom {

class ListDiffCalculator {
 public:
  ListDiffCalculator() : list_tracker_(std::make_unique<ListTracker>()) {}

  // Clears the below-start flag; starts the tracker over from a placeholder for `vv` when `vv`
  // is strictly below placeholder_vv() or above what it integrated, and checks it out to `vv`.
  // The mode is not used.
  void start_tracking(const OpLog& oplog, const VersionVector& vv, DiffMode mode);
  // Checks the tracker out to `vv` when given, then integrates the insert or delete. Fails with
  // DecodeDataCorruptionError when a received position or length does not fit the list.
  Result<void, QuomError> apply_change(const OpLog& oplog, const RichOp& op,
                                       const VersionVector* vv);
  // The list delta from info.from_vv to info.to_vv, mode Checkout. The tracker is rebuilt from
  // the empty version first when the diff runs backwards, starts off the replay base or met ops
  // below its start (after a critical replay base without a shallow root: only backwards). Each
  // container value inserted is reported to `on_child`. Errors as list_delta_of.
  Result<CalcDiffOutput, QuomError> calculate_diff(ContainerIdx idx, const OpLog& oplog,
                                                   const DiffCalcVersionInfo& info,
                                                   const OnChildContainer& on_child);
  void finish_this_round() {}
  // An op whose preceding version is strictly below the diff's start was applied.
  void note_op_below_from() { below_from_ = true; }

  // A tracker holding every op of the container in `vv`, replayed from the empty version (a
  // shallow history: from its root, which the placeholder then stands for). Errors are the
  // replay's and DecodeDataCorruptionError for ops that do not fit the list.
  static Result<ListTracker, QuomError> build_full_tracker(ContainerIdx idx, const OpLog& oplog,
                                                           const VersionVector& vv);

  // The tracker's difference from `from` to `to` as a list delta. Its inserts carry the values
  // of the store entries (a range of an op's shared values each) or, for unknown content and
  // move anchors, what the history or the shallow root holds under those ids (list_unknown.h).
  // Fails with DecodeDataCorruptionError when unknown content cannot be found (see there) and
  // with the change store's error when a block it reads does not parse. REQUIRES: the tracker
  // integrated every op of both versions.
  static Result<ListRawDelta, QuomError> list_delta_of(ListTracker& tracker, ContainerIdx idx,
                                                       const OpLog& oplog,
                                                       const VersionVector& from,
                                                       const VersionVector& to,
                                                       const OnChildContainer& on_child);

  const VersionVector& placeholder_vv() const { return placeholder_vv_; }
  ListTracker& list_tracker() { return *list_tracker_; }
  const ListTracker& list_tracker() const { return *list_tracker_; }
  void replace_tracker(ListTracker tracker) { *list_tracker_ = std::move(tracker); }
  bool below_from() const { return below_from_; }

 private:
  VersionVector placeholder_vv_;
  std::unique_ptr<ListTracker> list_tracker_;  // never null
  bool below_from_ = false;
};

static_assert(DiffCalculatorTrait<ListDiffCalculator>);

// Whether `from` holds an op that `to` lacks: the diff runs (partly) backwards.
bool diff_runs_backwards(const VersionVector& from, const VersionVector& to);

// The tracker's refusal of a received op as the calculation's error.
QuomError tracker_failure_error(richtext::TrackerFailure failure);

}  // namespace quom
