// ArrayVec<T, N>: at most N entries held inline, never allocating; the value of a list delta item
// (N = 8 entries of `ValueOrHandler`).
//
//   auto groups = ArrayVec<int, 8>::from_many(nineteen_ints);  // 8, 8 and 3 entries
//   ArrayVec<int, 8> tail = groups[0]._slice(5, 8);           // copies of entries 5..7
//
// Copying an ArrayVec copies its entries (so payloads the entry type shares stay shared).
#pragma once

#include <cstddef>
#include <initializer_list>
#include <ostream>
#include <span>
#include <vector>

#include <fmt/core.h>
#include <boost/container/static_vector.hpp>

#include "base/panic.h"
#include "quom-delta/delta_item.h"

namespace quom::delta {

template <class T, size_t N>
class ArrayVec {
 public:
  static constexpr size_t kCapacity = N;

  ArrayVec() = default;
  // REQUIRES: at most N entries.
  ArrayVec(std::initializer_list<T> entries) : ArrayVec(std::span<const T>(entries)) {}
  explicit ArrayVec(std::span<const T> entries) {
    QUOM_CHECK(entries.size() <= N);
    vec_.assign(entries.begin(), entries.end());
  }

  // Cuts `entries` into consecutive groups of N, the last holding the remaining 1 to N.
  static std::vector<ArrayVec> from_many(std::span<const T> entries) {
    std::vector<ArrayVec> groups;
    for (size_t i = 0; i < entries.size(); i += N) {
      groups.emplace_back(entries.subspan(i, std::min(N, entries.size() - i)));
    }
    return groups;
  }

  size_t size() const { return vec_.size(); }
  bool empty() const { return vec_.empty(); }
  const T& operator[](size_t i) const { return vec_[i]; }
  auto begin() const { return vec_.begin(); }
  auto end() const { return vec_.end(); }

  // Copies of entries [from, to).
  ArrayVec _slice(size_t from, size_t to) const {
    if (from > to) QUOM_PANIC(fmt::format("slice index starts at {} but ends at {}", from, to));
    if (to > size()) {
      QUOM_PANIC(fmt::format("range end index {} out of range for slice of length {}", to, size()));
    }
    ArrayVec out;
    out.vec_.assign(vec_.begin() + from, vec_.begin() + to);
    return out;
  }

  // DeltaValue operations.
  size_t length() const { return size(); }
  static ArrayVec empty_value() { return {}; }
  ArrayVec slice(size_t from, size_t to) const { return _slice(from, to); }
  bool can_join(const ArrayVec& next) const { return size() + next.size() <= N; }
  void join(const ArrayVec& next) { vec_.insert(vec_.end(), next.vec_.begin(), next.vec_.end()); }
  // `prev`'s entries go in front of these.
  void join_front(const ArrayVec& prev) {
    if (size() + prev.size() > N) QUOM_PANIC(kUnreachable);
    vec_.insert(vec_.begin(), prev.vec_.begin(), prev.vec_.end());
  }
  // Whether `other`'s entries fit in at entry offset `at`, and putting them there.
  bool can_insert(size_t at, const ArrayVec& other) const {
    return size() + other.size() <= N && at <= size();
  }
  void insert(size_t at, const ArrayVec& other) {
    QUOM_CHECK(can_insert(at, other));
    vec_.insert(vec_.begin() + at, other.vec_.begin(), other.vec_.end());
  }

  friend bool operator==(const ArrayVec& a, const ArrayVec& b) { return a.vec_ == b.vec_; }

  // Debug form: ArrayVec { vec: [1, 2] }.
  friend std::ostream& operator<<(std::ostream& os, const ArrayVec& a) {
    os << "ArrayVec { vec: [";
    for (size_t i = 0; i < a.size(); ++i) os << (i ? ", " : "") << a[i];
    return os << "] }";
  }

 private:
  boost::container::static_vector<T, N> vec_;
};

// The attributes of a list delta item: whether the elements come from a move.
struct ListDeltaMeta {
  bool from_move = false;

  bool is_empty() const { return !from_move; }
  void compose(const ListDeltaMeta& later) { from_move = from_move || later.from_move; }
  friend bool operator==(const ListDeltaMeta&, const ListDeltaMeta&) = default;
  friend std::ostream& operator<<(std::ostream& os, const ListDeltaMeta& m) {
    return os << "ListDeltaMeta { from_move: " << (m.from_move ? "true" : "false") << " }";
  }
};

// The value of a list delta item; Entry is the list entry (`ValueOrHandler`).
template <class Entry>
using ListDeltaValue = ArrayVec<Entry, 8>;

}  // namespace quom::delta
