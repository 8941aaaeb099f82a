#include "quom-internal/event/internal_diff.h"

#include <sstream>
#include <type_traits>

namespace quom {

std::string debug_string(const InternalDiff& diff) {
  return std::visit(
      [](const auto& d) -> std::string {
        using T = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<T, ListRawDelta>) {
          return "ListRaw(" + debug_string(d) + ")";
        } else if constexpr (std::is_same_v<T, RichtextRawDelta>) {
          std::ostringstream out;
          out << "RichtextRaw(" << d << ")";
          return out.str();
        } else if constexpr (std::is_same_v<T, MapDelta>) {
          return "Map(" + debug_string(d) + ")";
        } else if constexpr (std::is_same_v<T, TreeDelta>) {
          return "Tree(" + debug_string(d) + ")";
        } else if constexpr (std::is_same_v<T, MovableListInnerDelta>) {
          return "MovableList(" + debug_string(d) + ")";
        } else {
          return "Unknown";
        }
      },
      diff.variant);
}

std::ostream& operator<<(std::ostream& os, const InternalDiff& diff) {
  return os << debug_string(diff);
}

}  // namespace quom
