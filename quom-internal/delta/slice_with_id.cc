#include "quom-internal/delta/slice_with_id.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/panic.h"
#include "quom-internal/op/counter_math.h"

namespace quom {

size_t SliceWithId::len() const {
  const ValueSlice* slice = std::get_if<ValueSlice>(&values);
  return slice ? slice->len() : 1;
}

SliceWithId SliceWithId::take(size_t n) {
  ValueSlice* slice = std::get_if<ValueSlice>(&values);
  if (slice == nullptr) QUOM_PANIC("not implemented");
  ValueSlice head = slice->slice(0, n);  // checks n <= len()
  ValueSlice rest = slice->slice(n, slice->len());
  SliceWithId out{std::move(head), std::nullopt, id};
  *slice = std::move(rest);
  id.counter = saturating_counter_add(id.counter, static_cast<int64_t>(n));
  id.lamport = static_cast<Lamport>(
      std::min<uint64_t>(uint64_t{id.lamport} + n, std::numeric_limits<Lamport>::max()));
  return out;
}

bool SliceWithId::is_mergable(const SliceWithId& next) const {
  if (id.peer != next.id.peer) return false;
  const ValueSlice* a = std::get_if<ValueSlice>(&values);
  const ValueSlice* b = std::get_if<ValueSlice>(&next.values);
  if (a == nullptr || b == nullptr) return false;
  const int64_t n = static_cast<int64_t>(a->len());
  if (int64_t{next.id.counter} != int64_t{id.counter} + n ||
      int64_t{next.id.lamport} != int64_t{id.lamport} + n) {
    return false;
  }
  const ValueSlice::Shared* sa = a->shared();
  const ValueSlice::Shared* sb = b->shared();
  return sa && sb && sa->list.ptr_eq(sb->list) && sa->end == sb->start;
}

void SliceWithId::merge(const SliceWithId& next) {
  QUOM_CHECK(is_mergable(next));
  std::get<ValueSlice>(values).merge(std::get<ValueSlice>(next.values));
}

std::string debug_string(const SliceWithId& slice) {
  std::string values = std::visit([](const auto& v) { return debug_string(v); }, slice.values);
  std::string elem_id =
      slice.elem_id ? fmt::format("Some({})", debug_string(*slice.elem_id)) : "None";
  return fmt::format("SliceWithId {{ values: {}, elem_id: {}, id: {} }}", values, elem_id,
                     debug_string(slice.id));
}

std::ostream& operator<<(std::ostream& os, const SliceWithId& slice) {
  return os << debug_string(slice);
}

}  // namespace quom
