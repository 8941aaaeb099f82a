#include "quom-internal/container/idx.h"

#include <fmt/core.h>

#include "base/panic.h"

namespace quom {

ContainerIdx ContainerIdx::from_index_and_type(uint32_t index, ContainerType type) {
  if (index >= kMaxContainers) QUOM_PANIC("container index does not fit 27 bits");
  uint32_t code = type.to_byte_code();
  uint32_t kind_bits = type.is_unknown() ? (0x10u | (code & 0xFu)) : code;
  return ContainerIdx((kind_bits << 27) | index);
}

std::string debug_string(ContainerIdx idx) {
  return fmt::format("ContainerIdx({} {})", to_string(idx.get_type()), idx.to_index());
}

std::ostream& operator<<(std::ostream& out, ContainerIdx idx) {
  return out << debug_string(idx);
}

}  // namespace quom
