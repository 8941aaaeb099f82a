// The cost-based search of the whole-text diff, for small differences: a cheapest-first walk over
// the edit grid where each run of insertions or deletions costs 8 more than its length and going
// back to equal text costs 1, so few long runs win over many short ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quom::diff {

// The search is tried only when max(n, 1) × max(m, 1) is below this.
inline constexpr size_t kCostSearchMaxProduct = 16384;
// It is abandoned when its visited points and queue together hold more than this.
inline constexpr size_t kCostSearchMaxEntries = 10000;

// The step by which a point of the edit grid is reached.
enum class Direction : uint8_t {
  kInsert = 0,  // one new scalar taken
  kDelete = 1,  // one old scalar dropped
  kEqual = 2,   // one equal scalar passed
};

struct PathRun {
  Direction direction;
  size_t count;
  friend bool operator==(const PathRun&, const PathRun&) = default;
};

// The cheapest script from `old_text` to `new_text` as runs in forward order, or nullopt when the
// search grew past kCostSearchMaxEntries. Among equally cheap scripts the queue order decides.
// REQUIRES: both non-empty; old_text.size() × new_text.size() < kCostSearchMaxProduct.
std::optional<std::vector<PathRun>> cost_search(std::span<const char32_t> old_text,
                                                std::span<const char32_t> new_text);

}  // namespace quom::diff
