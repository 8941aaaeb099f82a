#include "quom-internal/arena/checkpoint.h"

#include <fmt/core.h>

namespace quom {

std::string debug_string(const ArenaExtent& extent) {
  return fmt::format("ArenaExtent {{ containers: {}, str_bytes: {} }}", extent.containers,
                     extent.str_bytes);
}

std::ostream& operator<<(std::ostream& out, const ArenaExtent& extent) {
  return out << debug_string(extent);
}

}  // namespace quom
