// SliceWithId: the inserted values of a list delta item, with the ids of the elements they make.
// Element k of the slice has the counter and Lamport time of `id` + k.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <variant>

#include "quom-common/id.h"
#include "quom-common/value.h"
#include "quom-internal/op/value_slice.h"

namespace quom {

struct SliceWithId {
  // A value slice, or one single plain value (which never merges and cannot be split).
  std::variant<ValueSlice, QuomValue> values;
  std::optional<CompactIdLp> elem_id;
  IdFull id;

  // The value slice's length; 1 for a single value.
  size_t len() const;

  // Splits off the first n elements: the result has them, no elem_id and this slice's id; this
  // slice keeps the rest, its elem_id, and an id whose counter and Lamport grow by n (saturating).
  // Stops the process with "not implemented" for a single plain value and with "assertion failed:
  // from <= to && to <= self.len()" when n > len().
  SliceWithId take(size_t n);

  // Whether `next` continues this insert: the same peer; both hold value slices; next's counter
  // and Lamport are this one's + len(); and both are ranges of one shared list, this one ending
  // where next begins.
  bool is_mergable(const SliceWithId& next) const;
  // Widens this slice's range over next's; id and elem_id stay. REQUIRES: is_mergable(next).
  void merge(const SliceWithId& next);
};

// "SliceWithId { values: ValueSlice[...], elem_id: None, id: IdFull { ... } }"; a single value
// shows in its own debug form, an elem_id as Some(CompactIdLp { ... }).
std::string debug_string(const SliceWithId& slice);
std::ostream& operator<<(std::ostream& os, const SliceWithId& slice);

}  // namespace quom
