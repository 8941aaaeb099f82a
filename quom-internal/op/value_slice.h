// ValueSlice: the values of a list insert, either one value held inline or a range of a shared,
// reference-counted list of values. Slicing a shared slice keeps the list and narrows the range;
// consecutive inserts share one list, or extend it in place while nobody else holds it.
//
//   ValueSlice s = ValueSlice::from_values({1, 2, 3});   // [0, 3) of a new shared list
//   ValueSlice tail = s.slice(1, 3);                     // [1, 3) of the same list
//   ValueSlice one(QuomValue("x"));                      // inline, length 1
//
// A shared range may reach past the list's current length while a block decoder is still filling
// the list; such a slice is pending, and its values must not be read until the list is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <variant>

#include "quom-common/cow_ptr.h"
#include "quom-common/value.h"

namespace quom {

class ValueSlice {
 public:
  struct Shared {
    CowPtr<QuomList> list;  // never null
    uint32_t start = 0;
    uint32_t end = 0;
  };

  // The inline form: one value.
  explicit ValueSlice(QuomValue value) : repr_(std::move(value)) {}
  // One value becomes the inline form; any other count (none included) a new shared list
  // [0, count). More than 2^32 - 1 values stop the process.
  static ValueSlice from_values(QuomList values);
  // Values [start, end) of `list`; the range may reach past the list's current end (pending).
  // REQUIRES: list non-null, start <= end.
  static ValueSlice from_shared(CowPtr<QuomList> list, uint32_t start, uint32_t end);

  size_t len() const;
  size_t atom_len() const { return len(); }
  size_t content_len() const { return len(); }

  bool is_inline() const { return std::holds_alternative<QuomValue>(repr_); }
  const QuomValue* inline_value() const { return std::get_if<QuomValue>(&repr_); }
  const Shared* shared() const { return std::get_if<Shared>(&repr_); }
  // A shared range that reaches past its list's current end.
  bool is_pending() const;

  // The values, borrowed from this slice. REQUIRES: !is_pending() (stops the process).
  std::span<const QuomValue> values() const;

  // Values [from, to): a shared slice narrows its range over the same list; an inline value sliced
  // as (0, 1) stays itself, any other (empty) range gives an empty slice. Stops the process with
  // "assertion failed: from <= to && to <= self.len()" unless from <= to <= len().
  ValueSlice slice(size_t from, size_t to) const;

  // Whether `next` can follow this slice as one: yes for an inline value (merge copies both into a
  // new list); for two ranges of one list when this one ends where `next` begins; otherwise only
  // when this slice can grow in place: its range ends at its list's end and nobody else holds the
  // list.
  bool is_mergable(const ValueSlice& next) const;
  // Appends next's values: widening the range over a shared list, pushing copies onto the end of
  // a list this slice alone holds, or else building a new list of both.
  void merge(const ValueSlice& next);

 private:
  explicit ValueSlice(Shared shared) : repr_(std::move(shared)) {}
  // A shared range ending at its list's end, of a list nobody else holds.
  bool can_grow_in_place() const;

  std::variant<QuomValue, Shared> repr_;
};

// "ValueSlice[I64(1), Null]"; a pending slice "ValueSlice { pending: 0..3 }".
std::string debug_string(const ValueSlice& slice);
std::ostream& operator<<(std::ostream& os, const ValueSlice& slice);

}  // namespace quom
