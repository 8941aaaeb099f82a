// CowPtr<T>: a shared, atomically reference-counted pointer to content that is changed only
// through make_mut(), which first takes a private copy when the content is shared.
//
//   auto a = CowPtr<std::string>::make("abc");
//   CowPtr<std::string> b = a;      // O(1): both point to one string
//   b.make_mut() += "d";            // b copies first; a still reads "abc"
//
// The count and the content live in one allocation. A null CowPtr (default or moved-from) holds
// nothing; its owners decide what that stands for.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <utility>

#include "base/panic.h"

namespace quom {

template <class T>
class CowPtr {
 public:
  CowPtr() = default;
  template <class... Args>
  static CowPtr make(Args&&... args) {
    return CowPtr(new Box(std::forward<Args>(args)...));
  }

  CowPtr(const CowPtr& other) : box_(other.box_) {
    if (box_) box_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  CowPtr(CowPtr&& other) noexcept : box_(std::exchange(other.box_, nullptr)) {}
  CowPtr& operator=(const CowPtr& other) {
    CowPtr copy(other);
    std::swap(box_, copy.box_);
    return *this;
  }
  CowPtr& operator=(CowPtr&& other) noexcept {
    CowPtr moved(std::move(other));
    std::swap(box_, moved.box_);
    return *this;
  }
  ~CowPtr() { reset(); }

  explicit operator bool() const { return box_ != nullptr; }
  // REQUIRES: non-null.
  const T& operator*() const { return box_->value; }
  const T* operator->() const { return &box_->value; }
  const T* get() const { return box_ ? &box_->value : nullptr; }

  bool ptr_eq(const CowPtr& other) const { return box_ == other.box_; }
  size_t use_count() const { return box_ ? box_->refs.load(std::memory_order_acquire) : 0; }
  bool unique() const { return use_count() == 1; }

  // Mutable access; copies the content first when other holders share it, releasing this
  // handle's share of the old content. REQUIRES: non-null.
  // Inline up to the copy: a private handle, the usual case, costs a load and a compare.
  T& make_mut() {
    QUOM_CHECK(box_ != nullptr);
    if (box_->refs.load(std::memory_order_acquire) != 1) [[unlikely]] {
      copy_shared();
    }
    return box_->value;
  }

  // Gives up this handle (leaving it null) and returns the content when this was the last
  // holder; otherwise only the reference is released.
  std::optional<T> release_take() {
    Box* box = std::exchange(box_, nullptr);
    if (box == nullptr || box->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) {
      return std::nullopt;
    }
    std::optional<T> out(std::move(box->value));
    delete box;
    return out;
  }

  // A null handle (a moved-from one) is released inline.
  void reset() {
    if (box_ != nullptr) release();
  }

 private:
  [[gnu::noinline]] void copy_shared() { *this = make(box_->value); }
  [[gnu::noinline]] void release() {
    Box* box = std::exchange(box_, nullptr);
    if (box->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete box;
  }

  struct Box {
    template <class... Args>
    explicit Box(Args&&... args) : value(std::forward<Args>(args)...) {}
    std::atomic<size_t> refs{1};
    T value;
  };
  explicit CowPtr(Box* box) : box_(box) {}

  Box* box_ = nullptr;
};

}  // namespace quom
