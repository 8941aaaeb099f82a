#include "quom-internal/op/delete_span.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/bytes.h"
#include "base/panic.h"
#include "quom-internal/op/counter_math.h"

namespace quom {

Result<DeleteSpan, QuomError> DeleteSpan::from_decoded(int64_t pos, int64_t signed_len) {
  constexpr int64_t kMax = std::numeric_limits<Counter>::max();
  constexpr int64_t kMin = std::numeric_limits<Counter>::min();
  if (signed_len > kMax || signed_len < -kMax || pos < kMin || pos > kMax) {
    return err(QuomError::DecodeDataCorruptionError{});
  }
  return DeleteSpan{pos, signed_len};
}

bool DeleteSpan::is_mergable(const DeleteSpan& next) const {
  const bool this_single = is_single();
  const bool next_single = next.is_single();
  if (this_single && next_single) return next.pos == pos || i128{next.pos} == i128{pos} - 1;
  if (this_single) return pos == next.prev_pos();
  if (next_single) return next.pos == next_pos();
  return direction() == next.direction() && next.pos == next_pos();
}

void DeleteSpan::merge(const DeleteSpan& next) {
  const bool this_single = is_single();
  const bool next_single = next.is_single();
  if (!this_single && !next_single) {
    if (next_pos() != next.pos || direction() != next.direction()) {
      QUOM_PANIC(
          "assertion failed: self.next_pos() == other.pos && self.direction() == "
          "other.direction()");
    }
    signed_len += next.signed_len;
  } else if (!this_single) {
    if (next_pos() != next.pos) QUOM_PANIC("assertion failed: self.next_pos() == other.pos");
    signed_len += signed_len > 0 ? 1 : -1;
  } else if (!next_single) {
    if (pos != next.prev_pos()) QUOM_PANIC("assertion failed: self.pos == other.prev_pos()");
    signed_len = next.signed_len + (next.signed_len > 0 ? 1 : -1);
  } else if (pos == next.pos) {
    signed_len = 2;
  } else if (pos == next.pos + 1) {
    signed_len = -2;
  } else {
    QUOM_PANIC("internal error: entered unreachable code");
  }
}

namespace {

// DeleteSpanWithId::is_mergable with the sums taken in `Int`, which must hold them exactly.
template <class Int>
bool delete_runs_join(const DeleteSpan& a, Counter a_start, const DeleteSpan& b, Counter b_start) {
  const Int a_pos = a.pos, b_pos = b.pos;
  const Int a_len = static_cast<Int>(a.len()), b_len = static_cast<Int>(b.len());
  const Int a_counter = a_start, b_counter = b_start;
  const bool a_forward = a.signed_len > 0 || a.is_single();
  const bool b_forward = b.signed_len > 0 || b.is_single();
  if (a_forward && b_forward && b_pos == a_pos && b_counter == a_counter + a_len) return true;
  const bool a_backward = a.signed_len < 0 || a.is_single();
  const bool b_backward = b.signed_len < 0 || b.is_single();
  if (a_backward && b_backward) {
    const Int expected_pos = a.is_single() ? a_pos - 1 : a_pos + Int{a.signed_len};
    return b_pos == expected_pos && b_counter + b_len == a_counter;
  }
  return false;
}

// Below 2^61 in magnitude every sum above fits 64 bits: typing's spans always are.
bool small_span(const DeleteSpan& s) {
  constexpr int64_t kLimit = int64_t{1} << 61;
  return s.pos > -kLimit && s.pos < kLimit && s.signed_len > -kLimit && s.signed_len < kLimit;
}

}  // namespace

bool DeleteSpanWithId::is_mergable(const DeleteSpanWithId& next) const {
  if (id_start.peer != next.id_start.peer) return false;
  if (small_span(span) && small_span(next.span)) {
    return delete_runs_join<int64_t>(span, id_start.counter, next.span, next.id_start.counter);
  }
  // 128-bit sums: no pair of 64-bit spans can overflow them.
  return delete_runs_join<i128>(span, id_start.counter, next.span, next.id_start.counter);
}

void DeleteSpanWithId::merge(const DeleteSpanWithId& next) {
  id_start.counter = std::min(id_start.counter, next.id_start.counter);
  span.merge(next.span);
}

bool DeleteSpanWithId::try_merge_other(const DeleteSpanWithId& next) {
  if (!is_mergable(next)) return false;
  merge(next);
  return true;
}

DeleteSpanWithId DeleteSpanWithId::slice(size_t from, size_t to) const {
  const uint64_t len = span.len();
  QUOM_CHECK(from <= to && to <= len);
  const int64_t n = static_cast<int64_t>(to - from);
  if (span.signed_len > 0) {
    return {{id_start.peer, saturating_counter_add(id_start.counter, static_cast<int64_t>(from))},
            {span.pos, n}};
  }
  return {{id_start.peer, saturating_counter_add(id_start.counter, static_cast<int64_t>(len - to))},
          {span.pos - static_cast<int64_t>(from), -n}};
}

std::string debug_string(const DeleteSpan& span) {
  return fmt::format("DeleteSpan {{ pos: {}, signed_len: {} }}", span.pos, span.signed_len);
}

std::string debug_string(const DeleteSpanWithId& span) {
  return fmt::format("DeleteSpanWithId {{ id_start: {}, span: {} }}", to_string(span.id_start),
                     debug_string(span.span));
}

std::ostream& operator<<(std::ostream& os, const DeleteSpan& span) {
  return os << debug_string(span);
}

std::ostream& operator<<(std::ostream& os, const DeleteSpanWithId& span) {
  return os << debug_string(span);
}

}  // namespace quom
