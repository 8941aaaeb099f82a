// Cursor: a stable position in a text, list or movable list, as the handles hand it out: the id
// of the element at the position (none at the end of the sequence or in an empty one), the
// container, the side of that element the position keeps to, and the position it was taken at.
#pragma once

#include <cstdint>
#include <optional>

#include "quom-common/container_id.h"
#include "quom-common/id.h"

namespace quom {

enum class Side : int8_t { kLeft = -1, kMiddle = 0, kRight = 1 };

struct Cursor {
  std::optional<ID> id;
  ContainerID container;
  Side side = Side::kMiddle;
  uint64_t origin_pos = 0;

  friend bool operator==(const Cursor&, const Cursor&) = default;
};

}  // namespace quom
