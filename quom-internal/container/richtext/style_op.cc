#include "quom-internal/container/richtext/style_op.h"

#include <fmt/format.h>

namespace quom {

std::string debug_string(TextStyleInfoFlag info) {
  return fmt::format("TextStyleInfo {{ data: {:b}, expand_before: {}, expand_after: {} }}",
                     info.data, (info.data & 0x02) != 0, (info.data & 0x04) != 0);
}

}  // namespace quom
