// Diff: the user-facing change of one container, what events carry and what a container state
// reports when it applies a change or describes itself whole (`to_diff`).
//
//   List     ListDiff: a delta over list positions whose inserts hold up to 8 ValueOrHandler
//            entries each, with ListDeltaMeta (movable lists report through it too)
//   Text     TextDiff: a delta over Unicode scalar values with TextMeta attributes
//   Map      MapDiff: key -> {value or none for a deleted key, idlp of the setting op}
//   Tree     TreeDiff: node creations, moves and deletions in order
//   Unknown  a container of a kind this engine does not know: nothing
//
//   Diff d = Diff::List(ListDiff().push_retain(2).push_delete(1));
//   bool ok = d.compose(later);   // d alone now does d, then later (false: another kind)
//
// Child containers inside List and Map diffs are attached handles (handler/value_or_handler.h).
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <variant>

#include "quom-delta/array_vec.h"
#include "quom-delta/delta_rope.h"
#include "quom-delta/text_meta.h"
#include "quom-internal/delta/map_delta.h"
#include "quom-internal/delta/text_delta_value.h"
#include "quom-internal/delta/tree_delta.h"
#include "quom-internal/handler/value_or_handler.h"

namespace quom {

using ListDiff = delta::DeltaRope<delta::ListDeltaValue<ValueOrHandler>, delta::ListDeltaMeta>;
using MapDiff = ResolvedMapDelta<ValueOrHandler>;

// Positions in Unicode scalar values (anchors take no room); attributes map style keys to values,
// Null clearing a style.
using TextDiff = delta::DeltaRope<TextDeltaValue, delta::TextMeta>;

struct UnknownDiff {
  friend bool operator==(const UnknownDiff&, const UnknownDiff&) = default;
};

struct Diff {
  // List, Text, Map, Tree, Unknown, in this order.
  using Variant = std::variant<ListDiff, TextDiff, MapDiff, TreeDiff, UnknownDiff>;

  Diff(ListDiff d) : variant(std::move(d)) {}
  Diff(TextDiff d) : variant(std::move(d)) {}
  Diff(MapDiff d) : variant(std::move(d)) {}
  Diff(TreeDiff d) : variant(std::move(d)) {}
  Diff(UnknownDiff d) : variant(d) {}

  const ListDiff* as_list() const { return std::get_if<ListDiff>(&variant); }
  const TextDiff* as_text() const { return std::get_if<TextDiff>(&variant); }
  const MapDiff* as_map() const { return std::get_if<MapDiff>(&variant); }
  const TreeDiff* as_tree() const { return std::get_if<TreeDiff>(&variant); }
  bool is_unknown() const { return std::holds_alternative<UnknownDiff>(variant); }

  // List and Text when their delta has length 0, Map when it updates no key, Tree when it has no
  // item, Unknown always.
  bool is_empty() const;

  // Makes this diff do what it did followed by `later`, a later diff of the same container: list
  // and text deltas composed, map updates merged key by key (the greater idlp wins), tree items
  // appended. Returns false and changes nothing when the kinds differ.
  [[nodiscard]] bool compose(Diff later);

  Variant variant;
};

// "List([...])", "Text([...])", "Map(ResolvedMapDelta { ... })", "Tree(TreeDiff { ... })",
// "Unknown".
std::string debug_string(const Diff& diff);
std::ostream& operator<<(std::ostream& os, const Diff& diff);

}  // namespace quom
