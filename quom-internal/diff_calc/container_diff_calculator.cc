#include "quom-internal/diff_calc/container_diff_calculator.h"

#include <string>
#include <utility>

namespace quom {

Result<ContainerDiffCalculator, QuomError> ContainerDiffCalculator::for_container(
    ContainerIdx idx, DiffMode first_mode) {
  const ContainerType kind = idx.get_type();
  if (kind == ContainerType::Map) return MapDiffCalculator(idx);
  if (kind == ContainerType::List) return ListDiffCalculator();
  if (kind == ContainerType::Text) {
    return first_mode == DiffMode::kLinear ? RichtextDiffCalculator::linear()
                                           : RichtextDiffCalculator();
  }
  if (kind == ContainerType::Tree) return TreeDiffCalculator(idx);
  if (kind == ContainerType::MovableList) return MovableListDiffCalculator();
  return UnknownDiffCalculator{};
}

void ContainerDiffCalculator::start_tracking(const OpLog& oplog, const VersionVector& vv,
                                             DiffMode mode) {
  std::visit([&](auto& c) { c.start_tracking(oplog, vv, mode); }, variant_);
}

Result<void, QuomError> ContainerDiffCalculator::apply_change(const OpLog& oplog, const RichOp& op,
                                                              const VersionVector* vv) {
  return std::visit([&](auto& c) { return c.apply_change(oplog, op, vv); }, variant_);
}

Result<CalcDiffOutput, QuomError> ContainerDiffCalculator::calculate_diff(
    ContainerIdx idx, const OpLog& oplog, const DiffCalcVersionInfo& info,
    const OnChildContainer& on_child) {
  return std::visit([&](auto& c) { return c.calculate_diff(idx, oplog, info, on_child); },
                    variant_);
}

void ContainerDiffCalculator::note_op_below_from() {
  std::visit(
      [](auto& c) {
        if constexpr (requires { c.note_op_below_from(); }) c.note_op_below_from();
      },
      variant_);
}

void ContainerDiffCalculator::finish_this_round() {
  std::visit([](auto& c) { c.finish_this_round(); }, variant_);
}

}  // namespace quom
