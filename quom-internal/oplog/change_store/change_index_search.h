// The binary searches of a block's changes by counter and by Lamport time. They read each change
// through `span_of(i)`, which gives the change's [start, end) in the searched unit, so that parsed
// changes and a decoded header share them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace quom {

struct ChangeIndexSearch {
  bool found = false;
  size_t index = 0;  // found: the change holding the value; else where such a change would stand
  friend bool operator==(const ChangeIndexSearch&, const ChangeIndexSearch&) = default;
};

// Over `n` changes ordered by their spans; `span_of(i)` returns {start, end} as int64_t values.
template <class SpanOf>
ChangeIndexSearch search_change_index(size_t n, int64_t value, SpanOf&& span_of) {
  if (n == 0) return {false, 0};
  // -1: the change orders before value; 0: holds it; 1: orders after it.
  auto order = [&](size_t i) {
    auto [start, end] = span_of(i);
    if (value < start) return 1;
    if (value >= end) return -1;
    return 0;
  };
  size_t base = 0;
  size_t size = n;
  while (size > 1) {
    size_t half = size / 2;
    size_t mid = base + half;
    if (order(mid) <= 0) base = mid;
    size -= half;
  }
  int o = order(base);
  if (o == 0) return {true, base};
  return {false, o < 0 ? base + 1 : base};
}

// The last change that starts at or before `value`, or none when value lies below the first.
template <class SpanOf>
std::optional<size_t> search_change_index_lte(size_t n, int64_t value, SpanOf&& span_of) {
  ChangeIndexSearch s = search_change_index(n, value, span_of);
  if (s.found) return s.index;
  if (s.index == 0) return std::nullopt;
  return s.index - 1;
}

}  // namespace quom
