#include "quom-internal/delta/map_delta.h"

namespace quom {

std::string debug_string(const MapValue& value) {
  std::string v = value.value ? "Some(" + debug_string(*value.value) + ")" : "None";
  return fmt::format("MapValue {{ value: {}, lamp: {}, peer: {} }}", v, value.lamp, value.peer);
}

std::string debug_string(const MapDelta& delta) {
  return "MapDelta { updated: " +
         delta_internal::debug_map(
             delta.updated, [](const InternalString& k) { return delta_internal::quoted(k.str()); },
             [](const std::optional<MapValue>& v) { return v ? debug_string(*v) : "None"; }) +
         " }";
}

std::ostream& operator<<(std::ostream& os, const MapDelta& delta) {
  return os << debug_string(delta);
}

}  // namespace quom
