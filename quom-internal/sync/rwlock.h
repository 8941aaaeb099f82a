// sync::RwLock<T>: the engine's read-write lock over a value, with poisoning (kind "rwlock").
//
//   sync::RwLock<Tables> tables;
//   size_t n = tables.read()->ids.size();      // shared
//   tables.write()->ids.push_back(id);         // exclusive
//
// Either guard, released while its thread unwinds from an exception thrown after it locked,
// poisons the lock; every later read or write then stops the process with "poisoned rwlock".
// A thread must not take the lock again while it holds it.
#pragma once

#include <shared_mutex>
#include <source_location>
#include <utility>

#include "quom-internal/sync/poison.h"

namespace quom::sync {

template <class T>
class RwLock;

// Shared access. Move-only. REQUIRES: released on the thread that locked it.
template <class T>
class ReadGuard {
 public:
  ReadGuard(ReadGuard&& other) noexcept
      : lock_(std::exchange(other.lock_, nullptr)), probe_(other.probe_) {}
  ReadGuard& operator=(ReadGuard&&) = delete;
  ~ReadGuard() {
    if (lock_ == nullptr) return;
    if (probe_.failing()) lock_->poison_.poison();
    lock_->raw_.unlock_shared();
  }

  const T& operator*() const { return lock_->value_; }
  const T* operator->() const { return &lock_->value_; }

 private:
  friend class RwLock<T>;
  explicit ReadGuard(RwLock<T>& lock) : lock_(&lock) {}

  RwLock<T>* lock_;
  UnwindProbe probe_;
};

// Exclusive access. Move-only. REQUIRES: released on the thread that locked it.
template <class T>
class WriteGuard {
 public:
  WriteGuard(WriteGuard&& other) noexcept
      : lock_(std::exchange(other.lock_, nullptr)), probe_(other.probe_) {}
  WriteGuard& operator=(WriteGuard&&) = delete;
  ~WriteGuard() {
    if (lock_ == nullptr) return;
    if (probe_.failing()) lock_->poison_.poison();
    lock_->raw_.unlock();
  }

  T& operator*() const { return lock_->value_; }
  T* operator->() const { return &lock_->value_; }

 private:
  friend class RwLock<T>;
  explicit WriteGuard(RwLock<T>& lock) : lock_(&lock) {}

  RwLock<T>* lock_;
  UnwindProbe probe_;
};

template <class T>
class RwLock {
 public:
  RwLock() requires std::is_default_constructible_v<T> : value_() {}
  explicit RwLock(T value) : value_(std::move(value)) {}
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  ReadGuard<T> read(const std::source_location& where = std::source_location::current()) {
    raw_.lock_shared();
    return expect_not_poisoned(LockResult<ReadGuard<T>>{ReadGuard<T>(*this), is_poisoned()},
                               kRwLockKind, where);
  }

  WriteGuard<T> write(const std::source_location& where = std::source_location::current()) {
    raw_.lock();
    return expect_not_poisoned(LockResult<WriteGuard<T>>{WriteGuard<T>(*this), is_poisoned()},
                               kRwLockKind, where);
  }

  bool is_poisoned() const { return poison_.is_poisoned(); }

 private:
  friend class ReadGuard<T>;
  friend class WriteGuard<T>;

  std::shared_mutex raw_;
  PoisonFlag poison_;
  T value_;
};

}  // namespace quom::sync
