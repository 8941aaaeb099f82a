// OpSlot<T>: room for at most one op that a handle makes under the document locks, built in place.
// A default std::optional of so large a type has its whole storage cleared first by this
// compiler, once per keystroke; the slot leaves it as it is until an op is made.
//
//   OpSlot<Transaction::LocalTextOp> made;
//   made.emplace(content, hint);   // at most once
//   if (made) use(made->hint);
#pragma once

#include <memory>
#include <utility>

namespace quom {

template <class T>
class OpSlot {
 public:
  OpSlot() {}  // the value stays unbuilt
  OpSlot(const OpSlot&) = delete;
  OpSlot& operator=(const OpSlot&) = delete;
  ~OpSlot() { reset(); }

  // Builds the value from `args`, dropping one built before.
  template <class... Args>
  T& emplace(Args&&... args) {
    reset();
    std::construct_at(&value_, std::forward<Args>(args)...);
    has_value_ = true;
    return value_;
  }
  void reset() {
    if (has_value_) std::destroy_at(&value_);
    has_value_ = false;
  }

  bool has_value() const { return has_value_; }
  explicit operator bool() const { return has_value_; }
  // REQUIRES: has_value().
  T& operator*() { return value_; }
  T* operator->() { return &value_; }

 private:
  union {
    T value_;
  };
  bool has_value_ = false;
};

}  // namespace quom
