#include "quom-internal/diff_calc/calculator_trait.h"

#include <fmt/format.h>

#include "quom-internal/utils/overloaded.h"

namespace quom {

std::string debug_string(const DiffCalcVersionInfo& info) {
  return fmt::format(
      "DiffCalcVersionInfo {{ from_vv: {}, to_vv: {}, from_frontiers: {}, to_frontiers: {}, "
      "replay_base_vv: {}, replay_base_is_critical: {} }}",
      info.from_vv.debug_string(), info.to_vv.debug_string(), info.from_frontiers.debug_string(),
      info.to_frontiers.debug_string(), info.replay_base_vv.debug_string(),
      info.replay_base_is_critical);
}

std::ostream& operator<<(std::ostream& os, const DiffCalcVersionInfo& info) {
  return os << debug_string(info);
}

bool is_empty_diff(const InternalDiff& diff) {
  return std::visit(
      Overloaded{
          [](const ListRawDelta& d) { return d.empty(); },
          [](const RichtextRawDelta& d) { return d.empty(); },
          [](const MapDelta& d) { return d.updated.empty(); },
          [](const TreeDelta& d) { return d.diff.empty(); },
          [](const MovableListInnerDelta& d) { return d.list.empty() && d.elements.empty(); },
          [](const UnknownInternalDiff&) { return true; },
      },
      diff.variant);
}

}  // namespace quom
