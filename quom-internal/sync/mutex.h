// sync::Mutex<T>: the engine's plain mutex over a value, with poisoning (kind "mutex").
//
//   sync::Mutex<std::vector<int>> list;
//   {
//     auto guard = list.lock();   // stops the process if a failing holder poisoned it
//     guard->push_back(1);
//   }                             // unlocks; poisons when released by an unwinding exception
#pragma once

#include <optional>
#include <source_location>
#include <utility>

#include "quom-internal/sync/poison.h"
#include "quom-internal/sync/raw_mutex.h"

namespace quom::sync {

template <class T>
class Mutex;

// Holds a Mutex locked and gives access to its value. Move-only; a moved-from guard holds nothing.
// REQUIRES: released on the thread that locked it.
template <class T>
class MutexGuard {
 public:
  MutexGuard(MutexGuard&& other) noexcept
      : mutex_(std::exchange(other.mutex_, nullptr)), probe_(other.probe_) {}
  // Releases what this guard held, then takes `other`'s lock.
  MutexGuard& operator=(MutexGuard&& other) noexcept {
    if (this != &other) {
      release();
      mutex_ = std::exchange(other.mutex_, nullptr);
      probe_ = other.probe_;
    }
    return *this;
  }
  MutexGuard(const MutexGuard&) = delete;
  // Inline, as are locking and the hand-over of a guard to its holder: a document takes about
  // ten locks per typed character, and a moved-from guard then costs nothing.
  [[gnu::always_inline]] ~MutexGuard() { release(); }

  T& operator*() const { return mutex_->value_; }
  T* operator->() const { return &mutex_->value_; }

 private:
  friend class Mutex<T>;
  explicit MutexGuard(Mutex<T>& mutex) : mutex_(&mutex) {}

  [[gnu::always_inline]] void release() {
    if (mutex_ == nullptr) return;
    if (probe_.failing()) mutex_->poison_.poison();
    mutex_->raw_.unlock();
    mutex_ = nullptr;
  }

  Mutex<T>* mutex_;
  UnwindProbe probe_;
};

template <class T>
class Mutex {
 public:
  Mutex() requires std::is_default_constructible_v<T> : value_() {}
  explicit Mutex(T value) : value_(std::move(value)) {}
  // Builds the value in place, for values that cannot move.
  template <class... Args>
  explicit Mutex(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Locks, blocking; stops the process with "poisoned mutex" when a failing holder poisoned it.
  MutexGuard<T> lock(const std::source_location& where = std::source_location::current()) {
    return lock_as(kMutexKind, where);
  }

  // As lock, naming `kind` in the poison message. The guard is built where the caller keeps it
  // (no moves between), and exists when a poisoned lock stops the process, as it would after
  // lock_result.
  [[gnu::always_inline]] MutexGuard<T> lock_as(std::string_view kind,
                                               const std::source_location& where) {
    raw_.lock();
    MutexGuard<T> guard(*this);
    if (poison_.is_poisoned()) [[unlikely]]
      panic_poisoned(kind, where);
    return guard;
  }

  // Locks, blocking, and reports the poisoned mark instead of stopping; for locks that name
  // another kind in their poison message.
  [[gnu::always_inline]] LockResult<MutexGuard<T>> lock_result() {
    raw_.lock();
    return {MutexGuard<T>(*this), poison_.is_poisoned()};
  }

  // Locks without blocking; none when some thread, the caller included, holds the mutex.
  std::optional<LockResult<MutexGuard<T>>> try_lock_result() {
    if (!raw_.try_lock()) return std::nullopt;
    return LockResult<MutexGuard<T>>{MutexGuard<T>(*this), poison_.is_poisoned()};
  }

  // The value without locking, for a caller that owns the mutex's holder exclusively, so that no
  // other thread can reach the mutex meanwhile (as a non-const method of a value kept behind
  // another lock). Stops the process with "poisoned mutex" when a failing holder poisoned it.
  // REQUIRES: the calling thread holds no guard of this mutex.
  T& get_mut(const std::source_location& where = std::source_location::current()) {
    if (poison_.is_poisoned()) panic_poisoned(kMutexKind, where);
    return value_;
  }

  bool is_poisoned() const { return poison_.is_poisoned(); }

 private:
  friend class MutexGuard<T>;

  RawMutex raw_;
  PoisonFlag poison_;
  T value_;
};

}  // namespace quom::sync
