// Rc<T>: a shared pointer with a plain (non-atomic) count, for values that one thread builds once
// and then only reads, such as paragraph layouts held by a cache and by the frames made from it.
//
//   Rc<const Item> a = Rc<const Item>::make(...);
//   Rc<const Item> b = a;   // O(1): one count, one allocation
//
// Never share an Rc, or copies of it, between threads. A null Rc (default or moved-from) holds
// nothing.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

namespace tessavant::engine::layout {

template <class T>
class Rc {
 public:
  Rc() = default;
  template <class... Args>
  static Rc make(Args&&... args) {
    return Rc(new Box{std::remove_const_t<T>(std::forward<Args>(args)...), 1});
  }

  Rc(const Rc& other) : box_(other.box_) {
    if (box_) ++box_->refs;
  }
  Rc(Rc&& other) noexcept : box_(std::exchange(other.box_, nullptr)) {}
  Rc& operator=(const Rc& other) {
    Rc copy(other);
    std::swap(box_, copy.box_);
    return *this;
  }
  Rc& operator=(Rc&& other) noexcept {
    Rc moved(std::move(other));
    std::swap(box_, moved.box_);
    return *this;
  }
  ~Rc() {
    if (box_ && --box_->refs == 0) delete box_;
  }

  explicit operator bool() const { return box_ != nullptr; }
  // REQUIRES: non-null.
  T& operator*() const { return box_->value; }
  T* operator->() const { return &box_->value; }
  T* get() const { return box_ ? &box_->value : nullptr; }

  bool ptr_eq(const Rc& other) const { return box_ == other.box_; }
  size_t use_count() const { return box_ ? box_->refs : 0; }

 private:
  struct Box {
    std::remove_const_t<T> value;
    size_t refs;
  };
  explicit Rc(Box* box) : box_(box) {}
  Box* box_ = nullptr;
};

}  // namespace tessavant::engine::layout
