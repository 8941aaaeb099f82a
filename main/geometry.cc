#include "main/geometry.h"

#include <algorithm>

namespace tessavant::computer_use {

bool Rect::contains(const Rect& inner) const {
  return !inner.empty() && inner.min_x() >= min_x() && inner.max_x() <= max_x() &&
         inner.min_y() >= min_y() && inner.max_y() <= max_y();
}

bool Rect::intersects(const Rect& other) const {
  return std::min(max_x(), other.max_x()) > std::max(min_x(), other.min_x()) &&
         std::min(max_y(), other.max_y()) > std::max(min_y(), other.min_y());
}

}  // namespace tessavant::computer_use
