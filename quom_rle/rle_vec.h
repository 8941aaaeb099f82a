// RleVec<T>: a vector of run-length elements that folds each pushed element into the last one
// when the two form one run, so that no two neighbours could be merged.
//
//   RleVec<Op> ops;
//   ops.push(insert_a_at_3);   // false: appended
//   ops.push(insert_b_at_4);   // true: the last op now covers both
//
// The first element lives inside the vector itself; a second one moves them to the heap. Pushing
// costs one `is_mergable` test (plus a `merge` or an append).
#pragma once

#include <concepts>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include <boost/container/small_vector.hpp>

#include "quom_rle/rle.h"

namespace quom {

template <Mergable T>
class RleVec {
 public:
  using Vec = boost::container::small_vector<T, 1>;
  using value_type = T;
  using const_iterator = typename Vec::const_iterator;

  RleVec() = default;
  // Takes the elements as they are, without merging neighbours.
  explicit RleVec(Vec vec) : vec_(std::move(vec)) {}

  // Merges `elem` into the last element when `last.is_mergable(elem)` holds (returning true);
  // appends it otherwise (returning false).
  // A merged element is only read, so it is copied or moved only when it is appended.
  bool push(const T& elem) {
    if (merge_into_last(elem)) return true;
    vec_.push_back(elem);
    return false;
  }
  bool push(T&& elem) {
    if (merge_into_last(elem)) return true;
    vec_.push_back(std::move(elem));
    return false;
  }

  // Builds the only element in place from `args` (nothing to merge with).
  // REQUIRES: empty().
  template <class... Args>
  T& emplace_into_empty(Args&&... args) {
    return vec_.emplace_back(std::forward<Args>(args)...);
  }
  // Builds an element in place at the end, without the merge test.
  // REQUIRES: it cannot merge into the last element (as map sets never merge).
  template <class... Args>
  T& emplace_unmerged(Args&&... args) {
    return vec_.emplace_back(std::forward<Args>(args)...);
  }
  // Drops the last element. REQUIRES: non-empty.
  void pop_back() { vec_.pop_back(); }

  size_t size() const { return vec_.size(); }
  bool empty() const { return vec_.empty(); }
  // REQUIRES: i < size() / non-empty.
  const T& operator[](size_t i) const { return vec_[i]; }
  const T& front() const { return vec_.front(); }
  const T& back() const { return vec_.back(); }
  const_iterator begin() const { return vec_.begin(); }
  const_iterator end() const { return vec_.end(); }
  const Vec& vec() const { return vec_; }

  void clear() { vec_.clear(); }
  // The elements the storage holds without growing.
  size_t capacity() const { return vec_.capacity(); }
  // Gives back the storage past the elements.
  void shrink_to_fit() { vec_.shrink_to_fit(); }
  // Clears and gives the heap storage back, as a new vector. (A swap with an empty small vector
  // may leave the heap storage where it was.)
  void release() {
    std::destroy_at(&vec_);
    std::construct_at(&vec_);
  }
  // Room for `n` elements in all, so that pushing up to that many moves none.
  void reserve(size_t n) { vec_.reserve(n); }

  // Hands each element to `f` to change in place, in order. REQUIRES: `f` changes no element's
  // length, nor whether it merges with its neighbours.
  template <class F>
  void update_each(F&& f) {
    for (T& elem : vec_) f(elem);
  }

  // Hands each element to `f` as an rvalue, in order, then clears; the storage stays. Moving
  // spares the copies (and reference counts) of elements that are not needed where they were.
  template <class F>
  void drain(F&& f) {
    for (T& elem : vec_) f(std::move(elem));
    vec_.clear();
  }

 private:
  bool merge_into_last(const T& elem) {
    if (vec_.empty()) return false;
    // An element that checks and merges in one step spares the second look.
    if constexpr (requires {
                    { vec_.back().try_merge(elem) } -> std::same_as<bool>;
                  }) {
      return vec_.back().try_merge(elem);
    } else {
      if (!std::as_const(vec_.back()).is_mergable(elem)) return false;
      vec_.back().merge(elem);
      return true;
    }
  }

  Vec vec_;
};

// "RleVec { vec: [a, b] }", with each element in its own debug form (`debug_string(elem)`).
template <class T>
std::string debug_string(const RleVec<T>& v) {
  std::string out = "RleVec { vec: [";
  bool first = true;
  for (const T& elem : v) {
    if (!first) out += ", ";
    first = false;
    out += debug_string(elem);
  }
  out += "] }";
  return out;
}

}  // namespace quom
