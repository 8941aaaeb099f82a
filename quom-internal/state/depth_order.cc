#include "quom-internal/state/depth_order.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

namespace quom {
namespace {

// A known depth is never 0, so 0 sorts an unknown one first.
struct Key {
  uint32_t depth;
  uint32_t position;
  bool operator<(const Key& other) const {
    return depth != other.depth ? depth < other.depth : position < other.position;
  }
};

constexpr size_t kInsertionSortMax = 20;

void insertion_sort(std::vector<Key>& keys) {
  for (size_t i = 1; i < keys.size(); ++i) {
    const Key k = keys[i];
    size_t j = i;
    for (; j > 0 && k < keys[j - 1]; --j) keys[j] = keys[j - 1];
    keys[j] = k;
  }
}

}  // namespace

void order_by_depth(std::vector<InternalContainerDiff>& records, const SharedArena& arena) {
  if (records.size() < 2) return;
  std::vector<Key> keys;
  keys.reserve(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    const std::optional<uint16_t> depth = arena.get_depth(records[i].idx);
    keys.push_back(Key{depth.value_or(0), static_cast<uint32_t>(i)});
  }
  if (keys.size() <= kInsertionSortMax) {
    insertion_sort(keys);
  } else {
    std::sort(keys.begin(), keys.end());  // positions are distinct: the order is total
  }
  // Slot i takes the record at keys[i].position: follow each cycle of that permutation, moving
  // every record once through a single spare.
  std::vector<bool> placed(records.size(), false);
  for (size_t start = 0; start < records.size(); ++start) {
    if (placed[start] || keys[start].position == start) continue;
    InternalContainerDiff spare = std::move(records[start]);
    size_t at = start;
    for (;;) {
      placed[at] = true;
      const size_t from = keys[at].position;
      if (from == start) {
        records[at] = std::move(spare);
        break;
      }
      records[at] = std::move(records[from]);
      at = from;
    }
  }
}

}  // namespace quom
