// EventHint: what one local op looked like to the user who made it, in the positions the handles
// report (event positions for text, element indexes for lists). A transaction keeps one list of
// hints per container and merges each new hint into the last where they form one edit, so that
// typing a word or holding Backspace makes one hint; the commit turns them into the events of
// the local change, pairing each hint with the op atoms it covers (atom_len).
//
//   EventHint a = EventHint::InsertText{0, 1, 1, {}};
//   EventHint b = EventHint::InsertText{1, 1, 1, {}};
//   if (a.can_merge(b)) a.merge_right(b);                // InsertText {pos 0, event_len 2}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "quom-common/internal_string.h"
#include "quom-common/value.h"
#include "quom-internal/delta/style_meta.h"
#include "quom-internal/delta/tree_delta.h"
#include "quom-internal/op/delete_span.h"

namespace quom {

// A text style as a mark sets it.
struct Style {
  InternalString key;
  QuomValue value;

  friend bool operator==(const Style&, const Style&) = default;
};

// The hint kinds in tag order. The numbers are fixed here, not taken from the variant's order.
enum class EventHintKind : uint8_t {
  kMark = 0,
  kInsertText = 1,
  kDeleteText = 2,
  kInsertList = 3,
  kSetList = 4,
  kMove = 5,
  kDeleteList = 6,
  kMap = 7,
  kTree = 8,
  kMarkEnd = 9,
  kMapRun = 10,
};

struct EventHint {
  // The start op of a style mark over [start, end).
  struct Mark {
    uint32_t start = 0;
    uint32_t end = 0;
    Style style;
  };
  struct InsertText {
    uint32_t pos = 0;
    uint32_t event_len = 0;
    uint32_t unicode_len = 0;
    StyleMeta styles;
  };
  struct DeleteText {
    DeleteSpan span;
    uint64_t unicode_len = 0;
  };
  // A list or movable-list insertion.
  struct InsertList {
    uint32_t len = 0;
    uint64_t pos = 0;
  };
  // A movable-list set.
  struct SetList {
    uint64_t index = 0;
    QuomValue value;
  };
  // A movable-list move.
  struct Move {
    QuomValue value;
    uint32_t from = 0;
    uint32_t to = 0;
  };
  // A list or movable-list deletion.
  struct DeleteList {
    DeleteSpan span;
  };
  // A map set; no value for a deletion.
  struct Map {
    InternalString key;
    std::optional<QuomValue> value;
  };
  // The tree diff items the tree handle computed for one op. On the heap: held inline they would
  // make every hint, a transaction's map writes' included, as large as this one.
  struct Tree {
    std::vector<TreeDiffItem> diff;
  };
  // The end op of a style mark.
  struct MarkEnd {};
  // `count` map writes (sets and deletions) in a row, whose keys and values the commit reads from
  // the ops themselves: a transaction writing many keys of a map keeps one hint, not a copy of
  // every key and value.
  struct MapRun {
    uint64_t count = 1;
  };

  // Mark, InsertText, DeleteText, InsertList, SetList, Move, DeleteList, Map, Tree, MarkEnd,
  // MapRun: the tag order of EventHintKind.
  using Variant = std::variant<Mark, InsertText, DeleteText, InsertList, SetList, Move, DeleteList,
                               Map, Tree, MarkEnd, MapRun>;

  EventHint(Mark v) : variant(std::move(v)) {}
  EventHint(InsertText v) : variant(std::move(v)) {}
  EventHint(DeleteText v) : variant(v) {}
  EventHint(InsertList v) : variant(v) {}
  EventHint(SetList v) : variant(std::move(v)) {}
  EventHint(Move v) : variant(std::move(v)) {}
  EventHint(DeleteList v) : variant(v) {}
  EventHint(Map v) : variant(std::move(v)) {}
  EventHint(Tree v) : variant(std::move(v)) {}
  EventHint(MarkEnd v) : variant(v) {}
  EventHint(MapRun v) : variant(v) {}
  // Builds the alternative `T` in place from `args`.
  template <class T, class... Args>
  explicit EventHint(std::in_place_type_t<T> kind, Args&&... args)
      : variant(kind, std::forward<Args>(args)...) {}

  EventHintKind kind() const;

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&variant);
  }

  // The op atoms the hint covers: unicode_len for text insertions and deletions, len for list
  // insertions, |signed_len| for list deletions, count for map runs, 1 for every other kind.
  uint64_t atom_len() const;

  // Whether `next`, the hint of the op right after this one's, extends this hint:
  //   InsertText  next starts where this one ends (32-bit sum) and the styles are equal
  //   InsertList  next starts where this one ends
  //   DeleteText, DeleteList  the spans continue each other (DeleteSpan::is_mergable)
  //   MapRun      next is a map run too
  // Any other pair, of one kind or of two kinds, does not.
  bool can_merge(const EventHint& next) const;
  // Grows this hint by `next`. REQUIRES: can_merge(next) (the process stops for a pair of kinds
  // that never merge).
  void merge_right(const EventHint& next);

  // can_merge and merge_right of two text hints of one kind, for a caller that holds the kind
  // already (a typed character merges without becoming an EventHint first).
  static bool continues(const InsertText& a, const InsertText& b) {
    // The position sum wraps as 32-bit positions do.
    return static_cast<uint32_t>(a.pos + a.event_len) == b.pos && a.styles == b.styles;
  }
  static bool continues(const DeleteText& a, const DeleteText& b) {
    return a.span.is_mergable(b.span);
  }
  static void extend(InsertText& a, const InsertText& b) {
    a.event_len += b.event_len;
    a.unicode_len += b.unicode_len;
  }
  static void extend(DeleteText& a, const DeleteText& b) {
    a.unicode_len += b.unicode_len;
    a.span.merge(b.span);
  }

  Variant variant;
};

// "InsertText { pos: 0, event_len: 3, unicode_len: 3, styles: StyleMeta { map: {} } }",
// "Map { key: "k", value: Some(I64(1)) }", "MarkEnd", ...
std::string debug_string(const EventHint& hint);

}  // namespace quom
