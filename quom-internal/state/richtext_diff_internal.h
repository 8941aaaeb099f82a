// Helpers of the two diff roads of RichtextContainerState (not part of the module's surface):
// where the Start anchor of a mark lies while a diff inserts its End anchor (the starts the diff
// itself inserted, failing that the first matching Start anchor of the rope), and when a diff is
// better applied by rebuilding the rope.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>

#include "base/panic.h"
#include "quom-internal/container/richtext/richtext_state.h"

namespace quom::richtext_state {

inline constexpr size_t kMinRebuildEdits = 256;
inline constexpr size_t kMaxRebuildUnitsPerEdit = 33;

inline size_t saturating_add(size_t a, size_t b) {
  return a > std::numeric_limits<size_t>::max() - b ? std::numeric_limits<size_t>::max() : a + b;
}
inline size_t saturating_mul(size_t a, size_t b) {
  return a != 0 && b > std::numeric_limits<size_t>::max() / a ? std::numeric_limits<size_t>::max()
                                                              : a * b;
}

// The first two conditions of bulk_rebuild_pays, which need no node count.
inline bool rebuild_edits_qualify(size_t edits, size_t units) {
  return edits >= kMinRebuildEdits && std::max<size_t>(units, 1) / edits < kMaxRebuildUnitsPerEdit;
}
// Whether `edits` changes (deletions and text inserts) retaining and inserting `units` entity
// units over a rope of `nodes` tree nodes are cheaper as one rebuild, O(n + m), than one tree
// edit each, O(m log n): m >= 256, L / m < 33 and m * bits(n) >= 4 * (n + m), with L and n at
// least 1 and the products and sums saturating.
inline bool bulk_rebuild_pays(size_t edits, size_t units, size_t nodes) {
  if (!rebuild_edits_qualify(edits, units)) return false;
  nodes = std::max<size_t>(nodes, 1);
  return saturating_mul(edits, static_cast<size_t>(std::bit_width(nodes))) >=
         saturating_mul(4, saturating_add(nodes, edits));
}

// One style op: the same shared object, or equal in every field.
inline bool same_style(const SharedStyleOp& a, const SharedStyleOp& b) {
  return a.ptr_eq(b) || *a == *b;
}

// A Start anchor's place: its entity index and its event index.
struct AnchorPlace {
  size_t entity = 0;
  size_t event = 0;
};

// The Start anchors a diff has inserted and whose End it has not reached yet.
class PendingStarts {
 public:
  // Records (or moves) the start of `style`.
  void put(const SharedStyleOp& style, AnchorPlace place) {
    auto [first, last] = starts_.equal_range(style->id());
    for (auto it = first; it != last; ++it) {
      if (same_style(it->second.first, style)) {
        it->second.second = place;
        return;
      }
    }
    starts_.emplace(style->id(), std::pair{style, place});
  }

  // Removes and returns the start of `style`; none when the diff did not insert it.
  std::optional<AnchorPlace> take(const SharedStyleOp& style) {
    auto [first, last] = starts_.equal_range(style->id());
    for (auto it = first; it != last; ++it) {
      if (same_style(it->second.first, style)) {
        const AnchorPlace place = it->second.second;
        starts_.erase(it);
        return place;
      }
    }
    return std::nullopt;
  }

 private:
  std::unordered_multimap<ID, std::pair<SharedStyleOp, AnchorPlace>> starts_;
};

// The first Start anchor of `style` in the rope, walking from the beginning; none when it is not
// there. The engine's own edits keep every End anchor after its Start, but a received deletion
// can take a Start anchor away: the End anchor then styles nothing.
inline std::optional<AnchorPlace> find_start_in_rope(const richtext::RichtextState& rope,
                                                     const SharedStyleOp& style) {
  AnchorPlace at;
  for (const richtext::RichtextStateChunk& chunk : rope.tree()) {
    if (const richtext::StyleAnchor* anchor = chunk.as_anchor()) {
      if (anchor->anchor_type == richtext::AnchorType::kStart && same_style(anchor->style, style)) {
        return at;
      }
      ++at.entity;
      continue;
    }
    const size_t len = chunk.entity_len();
    at.entity += len;
    at.event += len;
  }
  return std::nullopt;
}

}  // namespace quom::richtext_state
