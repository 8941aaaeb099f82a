#include "quom-internal/op/value_slice.h"

#include <limits>

#include <fmt/format.h>

#include "base/panic.h"

namespace quom {
namespace {

uint32_t checked_u32(size_t n) {
  if (n > std::numeric_limits<uint32_t>::max()) QUOM_PANIC("value slice longer than 2^32 - 1");
  return static_cast<uint32_t>(n);
}

}  // namespace

ValueSlice ValueSlice::from_values(QuomList values) {
  if (values.size() == 1) return ValueSlice(std::move(values.front()));
  uint32_t count = checked_u32(values.size());
  return ValueSlice(Shared{CowPtr<QuomList>::make(std::move(values)), 0, count});
}

ValueSlice ValueSlice::from_shared(CowPtr<QuomList> list, uint32_t start, uint32_t end) {
  QUOM_CHECK(list && start <= end);
  return ValueSlice(Shared{std::move(list), start, end});
}

size_t ValueSlice::len() const {
  const Shared* s = shared();
  return s ? s->end - s->start : 1;
}

bool ValueSlice::is_pending() const {
  const Shared* s = shared();
  return s && s->end > s->list->size();
}

std::span<const QuomValue> ValueSlice::values() const {
  if (const QuomValue* v = inline_value()) return {v, 1};
  const Shared& s = *shared();
  if (s.end > s.list->size()) QUOM_PANIC("reading the values of a pending value slice");
  return std::span<const QuomValue>(*s.list).subspan(s.start, s.end - s.start);
}

ValueSlice ValueSlice::slice(size_t from, size_t to) const {
  if (!(from <= to && to <= len())) QUOM_PANIC("assertion failed: from <= to && to <= self.len()");
  if (const Shared* s = shared()) {
    return ValueSlice(Shared{s->list, static_cast<uint32_t>(s->start + from),
                             static_cast<uint32_t>(s->start + to)});
  }
  if (from == 0 && to == 1) return *this;
  return from_values({});
}

bool ValueSlice::can_grow_in_place() const {
  const Shared* s = shared();
  return s && s->end == s->list->size() && s->list.unique();
}

bool ValueSlice::is_mergable(const ValueSlice& next) const {
  if (is_inline()) return true;
  const Shared* a = shared();
  const Shared* b = next.shared();
  if (b && a->list.ptr_eq(b->list) && a->end == b->start) return true;
  return can_grow_in_place();
}

void ValueSlice::merge(const ValueSlice& next) {
  Shared* a = std::get_if<Shared>(&repr_);
  const Shared* b = next.shared();
  if (a && b && a->list.ptr_eq(b->list) && a->end == b->start) {
    a->end = b->end;
    return;
  }
  std::span<const QuomValue> tail = next.values();
  if (can_grow_in_place()) {
    QuomList& list = a->list.make_mut();  // unique: no copy
    list.insert(list.end(), tail.begin(), tail.end());
    a->end = checked_u32(list.size());
    return;
  }
  std::span<const QuomValue> head = values();
  QuomList both;
  both.reserve(head.size() + tail.size());
  both.insert(both.end(), head.begin(), head.end());
  both.insert(both.end(), tail.begin(), tail.end());
  *this = from_values(std::move(both));
}

std::string debug_string(const ValueSlice& slice) {
  if (slice.is_pending()) {
    const ValueSlice::Shared& s = *slice.shared();
    return fmt::format("ValueSlice {{ pending: {}..{} }}", s.start, s.end);
  }
  std::string out = "ValueSlice[";
  bool first = true;
  for (const QuomValue& v : slice.values()) {
    if (!first) out += ", ";
    first = false;
    out += debug_string(v);
  }
  out += "]";
  return out;
}

std::ostream& operator<<(std::ostream& os, const ValueSlice& slice) {
  return os << debug_string(slice);
}

}  // namespace quom
