// InnerListOp: the content of an op on a text, list or movable list, as history stores it.
//
//   Insert      values at a position (ValueSlice over a shared value list)
//   InsertText  UTF-8 text at a position counted in Unicode scalar values (a slice of the arena's
//               text buffer, or of a decoded block's)
//   Delete      a run of deleted positions (DeleteSpanWithId)
//   Move, Set   a movable-list element moved, or given a new value
//   StyleStart, StyleEnd  the two anchors of a text style
//
// Inserts, text inserts and deletions are runs of atoms that merge with a continuing neighbour
// and slice by atom offsets; every other kind is one atom.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <variant>

#include "quom-common/container_type.h"
#include "quom-common/id.h"
#include "quom-common/internal_string.h"
#include "quom-common/value.h"
#include "quom-internal/arena/append_only_bytes.h"
#include "quom-internal/container/richtext/style_config.h"
#include "quom-internal/op/delete_span.h"
#include "quom-internal/op/value_slice.h"

namespace quom {

struct InnerListOp {
  struct Insert {
    ValueSlice slice;
    size_t pos = 0;
  };
  struct InsertText {
    ArenaByteSlice slice;      // UTF-8
    uint32_t unicode_len = 0;  // Unicode scalar values in `slice`
    uint32_t pos = 0;          // in Unicode scalar values
  };
  struct Move {
    uint32_t from = 0;
    IdLp elem_id;
    uint32_t to = 0;
  };
  struct Set {
    IdLp elem_id;
    QuomValue value;
  };
  // The start anchor of a style over [start, end).
  struct StyleStart {
    uint32_t start = 0;
    uint32_t end = 0;
    InternalString key;
    QuomValue value;
    TextStyleInfoFlag info;
  };
  struct StyleEnd {};
  // Insert, InsertText, Delete, Move, Set, StyleStart, StyleEnd, in this order.
  using Variant =
      std::variant<Insert, InsertText, DeleteSpanWithId, Move, Set, StyleStart, StyleEnd>;

  InnerListOp(Insert v) : variant(std::move(v)) {}
  InnerListOp(InsertText v) : variant(std::move(v)) {}
  InnerListOp(DeleteSpanWithId v) : variant(v) {}
  InnerListOp(Move v) : variant(v) {}
  InnerListOp(Set v) : variant(std::move(v)) {}
  InnerListOp(StyleStart v) : variant(std::move(v)) {}
  InnerListOp(StyleEnd v) : variant(v) {}

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&variant);
  }

  // Insert: its values; InsertText: unicode_len; Delete: |signed_len|; any other kind 1.
  size_t atom_len() const {
    // Inline for text inserts and deletions: recording a keystroke asks it several times.
    if (const auto* text = std::get_if<InsertText>(&variant)) return text->unicode_len;
    if (const auto* run = std::get_if<DeleteSpanWithId>(&variant)) return run->atom_len();
    return atom_len_of_other_kinds();
  }
  size_t content_len() const { return atom_len(); }

  // The atoms [from, to): see each kind's rule in list_op.cc. Stops the process on a range the
  // kind cannot take ("assertion failed: from == 0 && to == 1" for single-atom kinds,
  // "assertion failed: from <= to && to <= self.len()" for Insert, "unicode index should be
  // valid" for InsertText).
  InnerListOp slice(size_t from, size_t to) const;

  // Whether `next` continues this op as one: two inserts where next sits right after this one's
  // values and the value slices can join; two text inserts adjacent in position and in one text
  // buffer; two deletions by DeleteSpanWithId::is_mergable. Any other pair: no.
  // Text inserts inline: typing joins one into the last op at every keystroke and commit.
  bool is_mergable(const InnerListOp& next) const {
    if (const auto* a = std::get_if<InsertText>(&variant)) {
      const auto* b = std::get_if<InsertText>(&next.variant);
      return b != nullptr && uint64_t{b->pos} == uint64_t{a->pos} + a->unicode_len &&
             a->slice.can_merge(b->slice);
    }
    return is_mergable_other_kinds(next);
  }
  // REQUIRES: is_mergable(next); any other pair stops the process.
  void merge(const InnerListOp& next) {
    if (auto* a = std::get_if<InsertText>(&variant)) {
      if (const auto* b = std::get_if<InsertText>(&next.variant)) {
        a->slice.merge(b->slice);  // stops the process unless adjacent in one buffer
        a->unicode_len += b->unicode_len;
        return;
      }
    }
    merge_other_kinds(next);
  }

  // Bytes this op is expected to take in a change block, for a container of kind `kind`:
  // Insert 4 a value in a list or movable list and 1 a value in a text (any other kind stops the
  // process), InsertText its byte length, Delete 8, Move 8, Set 7, StyleStart 10, StyleEnd 1.
  size_t estimate_storage_size(ContainerType kind) const;

  Variant variant;

 private:
  size_t atom_len_of_other_kinds() const;
  bool is_mergable_other_kinds(const InnerListOp& next) const;
  void merge_other_kinds(const InnerListOp& next);
};

// "Insert { slice: ValueSlice[...], pos: 3 }", "InsertText { slice: "ab", unicode_len: 2, pos: 0
// }", "Delete(DeleteSpanWithId { ... })", "Move { from: 1, elem_id: L3@1, to: 0 }", "Set { elem_id:
// L3@1, value: ... }", "StyleStart { start, end, key, value, info }", "StyleEnd".
std::string debug_string(const InnerListOp& op);
std::ostream& operator<<(std::ostream& os, const InnerListOp& op);

}  // namespace quom
