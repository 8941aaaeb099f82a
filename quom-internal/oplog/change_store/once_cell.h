// OnceCell<T>: a thread-safe cell filled at most once. The first caller of get_or_try_init computes
// the value while concurrent callers wait; a failed computation leaves the cell empty so that a
// later call tries again; a filled cell is never changed and is read without locking.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "base/result.h"

namespace quom {

template <class T>
class OnceCell {
 public:
  OnceCell() = default;
  // Copies and moves take the value as it is; they must not race with a fill.
  OnceCell(const OnceCell& o)
      : value_(o.get() ? std::make_unique<T>(*o.get()) : nullptr), filled_(value_ != nullptr) {}
  OnceCell(OnceCell&& o) noexcept : value_(std::move(o.value_)), filled_(value_ != nullptr) {}
  OnceCell& operator=(const OnceCell&) = delete;
  OnceCell& operator=(OnceCell&&) = delete;

  // The value, or nullptr while the cell is empty.
  const T* get() const { return filled_.load(std::memory_order_acquire) ? value_.get() : nullptr; }

  // Fills the cell with `value` unless it is already filled; returns the stored value.
  const T& get_or_init(T value) {
    std::lock_guard lock(mu_);
    if (!filled_.load(std::memory_order_relaxed)) {
      value_ = std::make_unique<T>(std::move(value));
      filled_.store(true, std::memory_order_release);
    }
    return *value_;
  }

  // The stored value, computing it with `f` (returning Result<T, E>) when the cell is empty.
  template <class F>
  auto get_or_try_init(F&& f) -> Result<const T*, typename decltype(f())::error_type> {
    if (const T* v = get()) return v;
    std::lock_guard lock(mu_);
    if (!filled_.load(std::memory_order_relaxed)) {
      auto computed = f();
      if (!computed.ok()) return err(std::move(computed).error());
      value_ = std::make_unique<T>(std::move(computed).value());
      filled_.store(true, std::memory_order_release);
    }
    return value_.get();
  }

 private:
  std::mutex mu_;
  std::unique_ptr<T> value_;
  std::atomic<bool> filled_{false};
};

}  // namespace quom
