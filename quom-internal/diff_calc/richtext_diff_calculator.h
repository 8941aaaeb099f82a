// RichtextDiffCalculator: the diff of one text container between two versions, as a delta of
// retains, inserts (text chunks and style anchors) and deletes in entity units.
//
//   RichtextDiffCalculator calc;                       // CRDT mode, placeholder tracker
//   calc.start_tracking(oplog, base_vv, DiffMode::kCheckout);
//   QUOM_TRY(calc.apply_change(oplog, rich_op, &vv_before));
//   CalcDiffOutput out = QUOM_TRY(calc.calculate_diff(text_idx, oplog, info, on_child));
//   calc.finish_this_round();
//
// Two modes. Linear (diff mode Linear): every op goes straight into the delta being built, in
// the order the ops arrive; a deletion's units are compared with the ids it names where the
// delta inserted them, and handed with the diff (richtext_state_ids) where they are the state's.
// CRDT (every other mode): the ops are integrated into a sequence tracker that can show any version
// it holds, and the diff is read from it; the tracker, its texts and styles stay across
// calculations while the versions stay compatible, and are rebuilt from the container's history
// otherwise. In a shallow document the tracker is seeded from the container's state at the shallow
// root, and the texts and styles the trimmed history no longer holds are read from that state.
// The placeholder's units a deletion names (the text where the tracker started) are handed with
// the diff as well, at their places in the text at the diff's from version.
//
// Received ops drive all of this: an op that contradicts the history it claims (a position or
// deletion that misses the text, a StyleEnd whose StyleStart is nowhere, a delete whose targets
// are not text, a delete whose position holds other units than the ids it names) fails the call
// with DecodeDataCorruptionError, or with the change store's corrupt-block error when a stored
// block could not be read. The calculator is then in an unspecified state: its owner drops it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "quom-internal/container/richtext/style_op.h"
#include "quom-internal/container/richtext/tracker/tracker.h"
#include "quom-internal/container/richtext/tracker/tracker_texts.h"
#include "quom-internal/diff_calc/calculator_trait.h"

namespace quom {

// A style op the calculator met, with the end position its StyleStart op gave (for a style taken
// from a shallow root state: the position of its End anchor minus one). A style anchor in the
// tracker holds its index in the calculator's list of these.
struct TrackedStyle {
  SharedStyleOp style;
  uint32_t end = 0;
};

// The ops integrated into a sequence tracker that can show any version it holds.
struct RichtextCrdtMode {
  std::vector<TrackedStyle> styles;
  richtext::TrackerTexts texts;
  richtext::Tracker tracker = richtext::Tracker::new_with_unknown();
  // The version at which the tracker started: its placeholder stands for the content there.
  VersionVector placeholder_vv;
  // An op whose version was strictly below the diff's from version was applied in this
  // calculation: calculate_diff rebuilds.
  bool below_from = false;
  // The tracker holds the shallow root's content.
  bool shallow_seeded = false;
  // What this calculation's deletions named among the placeholder's units: their places in the
  // text at placeholder_vv and the ids they must carry there.
  std::vector<RichtextStateIds> placeholder_ids;
};

// The ops applied one after another to the delta being built.
struct RichtextLinearMode {
  RichtextRawDelta delta;
  // The last StyleStart applied, waiting for its StyleEnd, with its end position.
  std::optional<TrackedStyle> last_style_start;
  // The state units the deletions so far named by id, in positions before the delta; units the
  // delta itself inserted are checked as each deletion comes.
  std::vector<RichtextStateIds> state_ids;
};

using RichtextCalcMode = std::variant<RichtextCrdtMode, RichtextLinearMode>;

class RichtextDiffCalculator {
 public:
  // CRDT mode: a placeholder tracker, no styles or texts, an empty placeholder_vv, flags clear.
  RichtextDiffCalculator() : mode_(std::make_unique<RichtextCalcMode>()) {}
  // Linear mode from the start, with no tracker built.
  static RichtextDiffCalculator linear() {
    return RichtextDiffCalculator(std::make_unique<RichtextCalcMode>(RichtextLinearMode{}));
  }
  RichtextDiffCalculator(const RichtextDiffCalculator&) = delete;
  RichtextDiffCalculator& operator=(const RichtextDiffCalculator&) = delete;
  RichtextDiffCalculator(RichtextDiffCalculator&&) = default;
  RichtextDiffCalculator& operator=(RichtextDiffCalculator&&) = default;

  // Linear: a fresh linear mode, for good. Otherwise clears below_from and keeps the tracker,
  // checked out to `vv`, unless `vv` is strictly before placeholder_vv or the tracker's applied
  // version is strictly before `vv`; then a fresh placeholder tracker starts at `vv`.
  // REQUIRES: a mode other than Linear only in CRDT mode (stops the process otherwise).
  void start_tracking(const OpLog& oplog, const VersionVector& vv, DiffMode mode);
  // Integrates one text op (the version, when given, is the op's causal past); in linear mode
  // adds it to the delta. REQUIRES: a text op (stops the process otherwise).
  Result<void, QuomError> apply_change(const OpLog& oplog, const RichOp& op,
                                       const VersionVector* vv);
  // The diff from info.from_vv to info.to_vv: linear mode hands over its delta (mode Linear);
  // CRDT mode reads the kept tracker when it can, else rebuilds it from the history of the join
  // of both versions (mode Checkout).
  Result<CalcDiffOutput, QuomError> calculate_diff(ContainerIdx idx, const OpLog& oplog,
                                                   const DiffCalcVersionInfo& info,
                                                   const OnChildContainer& on_child);
  // Linear mode: drops the delta and the pending style. CRDT mode: nothing.
  void finish_this_round();
  // An op below the diff's from version was applied: CRDT mode rebuilds in calculate_diff.
  void note_op_below_from();

  // The diff from `from` to `to` read straight from the tracker, for a caller that integrated
  // every op of the container up to both, each from a version at or above placeholder_vv.
  // REQUIRES: CRDT mode (stops the process otherwise).
  Result<CalcDiffOutput, QuomError> diff_on_tracker(ContainerIdx idx, const OpLog& oplog,
                                                    const VersionVector& from,
                                                    const VersionVector& to);

  const RichtextCalcMode& mode() const { return *mode_; }

  // ---- The parts (richtext_tracker_ops.cc) ---------------------------------------------------

  // Integrates one text op into `tracker`, its text into `texts` and a new style into `styles`.
  // In a shallow history, positions past the tracked text are taken as its end, and a delete
  // whose targets are not where it says is applied to them where they are.
  // A deletion of the placeholder's units adds what it named there to `placeholder_ids`, when
  // given.
  static Result<void, QuomError> apply_crdt_op_to_tracker(
      const OpLog& oplog, richtext::Tracker& tracker, std::vector<TrackedStyle>& styles,
      richtext::TrackerTexts& texts, const RichOp& op,
      std::vector<RichtextStateIds>* placeholder_ids = nullptr);
  // The style a StyleEnd op closes, with its end position: from the StyleStart op before it in
  // the history, else from the End anchor in the shallow root state; none when neither has it.
  // Errors: the StyleEnd follows an op of another kind, and the shallow root state's decoding.
  static Result<std::optional<TrackedStyle>, QuomError> style_for_end_anchor(const OpLog& oplog,
                                                                             const RichOp& op);

  struct FullTracker {
    richtext::Tracker tracker;
    std::vector<TrackedStyle> styles;
    richtext::TrackerTexts texts;
    // Units of the placeholder, which stands for no text here, that deletions named.
    std::vector<RichtextStateIds> placeholder_ids;
  };
  // Every op of the container up to `vv`, from the empty version (from the shallow root state in
  // a shallow history).
  static Result<FullTracker, QuomError> build_full_crdt_tracker(ContainerIdx idx,
                                                                const OpLog& oplog,
                                                                const VersionVector& vv);
  // Replaces the tracker's content by the container's state at the shallow root, limited to
  // `vv` when that is before the root, and `styles` by the styles of its anchors. Nothing when
  // the history is complete. Errors: the shallow root state's decoding.
  static Result<void, QuomError> seed_tracker_from_shallow_root(ContainerIdx idx,
                                                                const OpLog& oplog,
                                                                richtext::Tracker& tracker,
                                                                std::vector<TrackedStyle>& styles,
                                                                const VersionVector& vv);

 private:
  Result<void, QuomError> apply_linear(const OpLog& oplog, RichtextLinearMode& linear,
                                       const RichOp& op);
  Result<CalcDiffOutput, QuomError> calculate_crdt_diff(ContainerIdx idx, const OpLog& oplog,
                                                        const DiffCalcVersionInfo& info);

  explicit RichtextDiffCalculator(std::unique_ptr<RichtextCalcMode> mode)
      : mode_(std::move(mode)) {}

  // On the heap: the calculator moves as one pointer through the driver's tables.
  std::unique_ptr<RichtextCalcMode> mode_;
};

static_assert(DiffCalculatorTrait<RichtextDiffCalculator>);

// The failure of a calculation on received history that contradicts itself: the change store's
// corrupt-block error when a block could not be read, else DecodeDataCorruptionError.
QuomError inconsistent_history_error(const OpLog& oplog);

}  // namespace quom
