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
//   ListDiff list;
//   list.push_retain(2).push_delete(1);
//   Diff d = std::move(list);
//   d.compose_ref(later);              // d alone now does d, then later
//   d.transform(concurrent, true);     // d now applies after `concurrent`
//
// Child containers inside List and Map diffs are attached handles (handler/value_or_handler.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <variant>

#include "base/result.h"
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

// The kinds of Diff with their fixed numbers, not taken from the variant's order.
enum class DiffKind : uint8_t {
  kList = 0,
  kText = 1,
  kMap = 2,
  kTree = 3,
  kUnknown = 4,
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
  DiffKind kind() const;

  // List and Text when their delta has length 0, Map when it updates no key, Tree when it has no
  // item, Unknown always.
  bool is_empty() const;

  // This diff followed by `later`, a later diff of the same container: list and text deltas
  // composed, map updates merged key by key (ResolvedMapDelta::compose), tree items appended.
  // Kinds that differ, or two Unknown diffs, give the error holding this diff unchanged.
  Result<Diff, Diff> compose(Diff later) &&;
  // The same composition in place; `later` is only read. Two Unknown diffs change nothing; kinds
  // that differ stop the process.
  void compose_ref(const Diff& later);

  // Rewrites this diff so that it applies after `other`, both made concurrently on one base.
  // Text and list: where both insert at one place, this diff's text goes first when
  // `left_prior`, after `other`'s otherwise; whatever this diff did to content `other` deleted
  // is dropped. Map: without `left_prior`, the keys `other` sets or deletes leave this diff.
  // Tree: without `left_prior`, each node keeps only its last item, and nodes `other` touches
  // leave this diff. Kinds that differ, and Unknown, change nothing.
  void transform(const Diff& other, bool left_prior);

  Variant variant;
};

// "List([...])", "Text([...])", "Map(ResolvedMapDelta { ... })", "Tree(TreeDiff { ... })",
// "Unknown".
std::string debug_string(const Diff& diff);
std::ostream& operator<<(std::ostream& os, const Diff& diff);

}  // namespace quom
