// Counter arithmetic that cannot overflow: ids near the 32-bit limits saturate instead.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "quom-common/id.h"

namespace quom {

// `counter` + `offset`, clamped to the Counter range.
constexpr Counter saturating_counter_add(Counter counter, int64_t offset) {
  constexpr int64_t kMin = std::numeric_limits<Counter>::min();
  constexpr int64_t kMax = std::numeric_limits<Counter>::max();
  // |offset| beyond 2^32 would already saturate; clamping it first keeps the sum in range.
  int64_t sum = int64_t{counter} + std::clamp<int64_t>(offset, kMin - kMax, kMax - kMin);
  return static_cast<Counter>(std::clamp(sum, kMin, kMax));
}

}  // namespace quom
