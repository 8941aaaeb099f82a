// Run-length contracts: what the engine asks of every run-shaped element (ops, list-op contents,
// changes, causal-graph nodes). An element stands for a run of atoms; runs that continue each
// other fold into one element, and an element can be cut down to a sub-run.
//
//   static_assert(HasLength<Op> && Mergable<Op> && Sliceable<Op>);
//   if (last.is_mergable(next)) last.merge(next);   // merge only after is_mergable said yes
//   Op middle = op.slice(1, 3);                      // atoms 1 and 2
//
// Each kind implements the contracts it needs as member functions.
#pragma once

#include <concepts>
#include <cstddef>
#include <utility>

namespace quom {

// The number of atoms of an element. `atom_len` and `content_len` agree for every engine type.
template <class T>
concept HasLength = requires(const T& t) {
  { t.atom_len() } -> std::convertible_to<size_t>;
  { t.content_len() } -> std::convertible_to<size_t>;
};

// `a.is_mergable(b)`: whether b can be appended to a as one element. `a.merge(b)` does it.
// REQUIRES (of callers): merge only after is_mergable returned true; implementations stop the
// process on any other pair.
template <class T>
concept Mergable = requires(T& a, const T& b) {
  { std::as_const(a).is_mergable(b) } -> std::same_as<bool>;
  a.merge(b);
};

// `t.slice(from, to)`: the element restricted to its atoms from .. to - 1.
template <class T>
concept Sliceable = requires(const T& t, size_t from, size_t to) {
  { t.slice(from, to) } -> std::same_as<T>;
};

}  // namespace quom
