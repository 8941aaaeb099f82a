// ContainerDiffCalculator: the diff calculator of one container, one alternative per kind. The
// driver creates it from the kind carried in the container's index and forwards the calculator
// operations (calculator_trait.h) to the alternative.
//
//   auto calc = QUOM_TRY(ContainerDiffCalculator::for_container(idx));
//   calc.start_tracking(oplog, base_vv, mode);
//
// Alternatives in this order: Map, List, Richtext, Tree, MovableList, Unknown. A kind this build
// does not know gets the Unknown calculator, which ignores its ops.
#pragma once

#include <type_traits>
#include <variant>

#include "quom-internal/diff_calc/calculator_trait.h"
#include "quom-internal/diff_calc/list_diff_calculator.h"
#include "quom-internal/diff_calc/map_diff_calculator.h"
#include "quom-internal/diff_calc/movable_list_diff_calculator.h"
#include "quom-internal/diff_calc/richtext_diff_calculator.h"
#include "quom-internal/diff_calc/tree_diff_calculator.h"

namespace quom {

// The calculator of a container of a kind this engine does not know: ignores ops, starts
// nothing, and its diff is Unknown with mode Checkout.
struct UnknownDiffCalculator {
  void start_tracking(const OpLog&, const VersionVector&, DiffMode) {}
  Result<void, QuomError> apply_change(const OpLog&, const RichOp&, const VersionVector*) {
    return {};
  }
  Result<CalcDiffOutput, QuomError> calculate_diff(ContainerIdx, const OpLog&,
                                                   const DiffCalcVersionInfo&,
                                                   const OnChildContainer&) {
    return CalcDiffOutput{UnknownInternalDiff{}, DiffMode::kCheckout};
  }
  void finish_this_round() {}
};

static_assert(DiffCalculatorTrait<UnknownDiffCalculator>);

class ContainerDiffCalculator {
 public:
  using Variant =
      std::variant<MapDiffCalculator, ListDiffCalculator, RichtextDiffCalculator,
                   TreeDiffCalculator, MovableListDiffCalculator, UnknownDiffCalculator>;

  // A new, empty calculator for the container's kind: every kind has one, an unknown kind's
  // ignoring its ops. `first_mode` is the mode its first start_tracking will get: a text that
  // starts Linear builds no tracker it would drop at once.
  static Result<ContainerDiffCalculator, QuomError> for_container(
      ContainerIdx idx, DiffMode first_mode = DiffMode::kCheckout);

  // Holds `calc`. Implicit, so that for_container's result is built in place: moving a whole
  // variant of these alternatives makes g++ 12 warn about members it cannot see initialised.
  template <class C>
  requires(!std::is_same_v<std::decay_t<C>, ContainerDiffCalculator> &&
           std::is_constructible_v<Variant, C&&>) ContainerDiffCalculator(C&& calc)
      : variant_(std::forward<C>(calc)) {}

  void start_tracking(const OpLog& oplog, const VersionVector& vv, DiffMode mode);
  Result<void, QuomError> apply_change(const OpLog& oplog, const RichOp& op,
                                       const VersionVector* vv);
  Result<CalcDiffOutput, QuomError> calculate_diff(ContainerIdx idx, const OpLog& oplog,
                                                   const DiffCalcVersionInfo& info,
                                                   const OnChildContainer& on_child);
  void finish_this_round();
  // An op below the diff's start version was applied. The sequence kinds record it; map and
  // unknown ignore it.
  void note_op_below_from();

  const Variant& variant() const { return variant_; }
  Variant& variant() { return variant_; }

 private:
  Variant variant_;
};

static_assert(DiffCalculatorTrait<ContainerDiffCalculator>);

}  // namespace quom
