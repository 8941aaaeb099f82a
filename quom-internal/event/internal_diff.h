// InternalDiff: the change of one container as the diff calculators compute it and the container
// states consume it (`apply_diff`, `apply_diff_and_convert`), before any value becomes a handle.
//
//   ListRaw      Delta<SliceWithId> over list elements: retain n, insert values (one value or a
//                range of a shared value list, with the IdFull of the first element; element k
//                has counter and Lamport + k), delete n. Consumed by the list state.
//   RichtextRaw  a delta over rich-text chunks, positions in entity units (one per Unicode
//                scalar value plus one per style anchor). Consumed by the rich-text state.
//   Map          MapDelta: key -> optional MapValue; an absent MapValue (the key does not exist
//                at the target version) occurs only in Checkout mode.
//   Tree         TreeDelta. Consumed by the tree state.
//   MovableList  MovableListInnerDelta. Consumed by the movable-list state.
//   Unknown      the diff of a container of an unknown kind; it carries nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "quom-common/id.h"
#include "quom-delta/delta_rope.h"
#include "quom-internal/delta/delta.h"
#include "quom-internal/delta/map_delta.h"
#include "quom-internal/delta/movable_list_delta.h"
#include "quom-internal/delta/richtext_raw_value.h"
#include "quom-internal/delta/slice_with_id.h"
#include "quom-internal/delta/tree_delta.h"

namespace quom {

using ListRawDelta = Delta<SliceWithId>;

// Positions in entity units; each replace inserts at most one chunk (richtext_raw_value.h).
using RichtextRawDelta = delta::DeltaRope<RichtextRawValue, RichtextRawMeta>;

// Units of the text state a diff applies to, as the diff's ops named them: the `len` units from
// entity position `pos` (counted before the diff) carry the ids (peer, first_counter),
// (peer, first_counter + 1), ... in order.
struct RichtextStateIds {
  size_t pos = 0;
  PeerID peer = 0;
  int64_t first_counter = 0;
  size_t len = 0;
  friend bool operator==(const RichtextStateIds&, const RichtextStateIds&) = default;
};

struct UnknownInternalDiff {
  friend bool operator==(const UnknownInternalDiff&, const UnknownInternalDiff&) = default;
};

struct InternalDiff {
  // ListRaw, RichtextRaw, Map, Tree, MovableList, Unknown, in this order.
  using Variant = std::variant<ListRawDelta, RichtextRawDelta, MapDelta, TreeDelta,
                               MovableListInnerDelta, UnknownInternalDiff>;

  InternalDiff(ListRawDelta d) : variant(std::move(d)) {}
  InternalDiff(RichtextRawDelta d) : variant(std::move(d)) {}
  InternalDiff(RichtextRawDelta d, std::vector<RichtextStateIds> state_ids)
      : variant(std::move(d)), richtext_state_ids(std::move(state_ids)) {}
  InternalDiff(MapDelta d) : variant(std::move(d)) {}
  InternalDiff(TreeDelta d) : variant(std::move(d)) {}
  InternalDiff(MovableListInnerDelta d) : variant(std::move(d)) {}
  InternalDiff(UnknownInternalDiff d) : variant(d) {}

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&variant);
  }
  template <class T>
  T* get_if() {
    return std::get_if<T>(&variant);
  }

  Variant variant;
  // A text diff built along a line of received changes: the state units its deletions name by
  // id, which the text state checks before it applies the diff. Empty for every other diff.
  std::vector<RichtextStateIds> richtext_state_ids;
};

// "ListRaw(Delta { ... })", "RichtextRaw([...])", "Map(MapDelta { ... })", "Tree(TreeDelta { ...
// })", "MovableList(MovableListInnerDelta { ... })", "Unknown".
std::string debug_string(const InternalDiff& diff);
std::ostream& operator<<(std::ostream& os, const InternalDiff& diff);

}  // namespace quom
