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
#include <string_view>
#include <type_traits>
#include <utility>

#include "quom-internal/sync/pairable_lock.h"
#include "quom-internal/sync/poison.h"
#include "quom-internal/sync/raw_mutex.h"

namespace quom::sync {

template <class T, class Lock = RawMutex>
class Mutex;
template <class A, class B>
class MutexPairGuard;
template <class A, class B, class C, class D = void>
class MutexTrioGuard;

// Locks `first` and `second` as locking first, then second, would; in one atomic step when their
// locks share a word. Stops the process with "poisoned <kind>" when either is poisoned.
template <class A, class B>
[[gnu::always_inline]] inline MutexPairGuard<A, B> lock_pair(
    Mutex<A, PairableLock>& first, Mutex<B, PairableLock>& second, std::string_view kind,
    const std::source_location& where = std::source_location::current());

// Locks the three as locking `first`, then `second`, then `third` would; in one atomic step when
// their locks share a word. Stops the process with "poisoned <kind>" when any is poisoned.
template <class A, class B, class C>
[[gnu::always_inline]] inline MutexTrioGuard<A, B, C> lock_three(
    Mutex<A, PairableLock>& first, Mutex<B, PairableLock>& second, Mutex<C, PairableLock>& third,
    std::string_view kind, const std::source_location& where = std::source_location::current());

// As lock_three, with `fourth` locked after the three, all in one atomic step when the four share
// a word: a guard of the three that also holds the fourth until it lets it go (release_fourth).
template <class A, class B, class C, class D>
[[gnu::always_inline]] inline MutexTrioGuard<A, B, C, D> lock_three_and(
    Mutex<A, PairableLock>& first, Mutex<B, PairableLock>& second, Mutex<C, PairableLock>& third,
    Mutex<D, PairableLock>& fourth, std::string_view kind,
    const std::source_location& where = std::source_location::current());

// Holds a Mutex locked and gives access to its value. Move-only; a moved-from guard holds nothing.
// REQUIRES: released on the thread that locked it.
template <class T, class Lock = RawMutex>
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
  friend class Mutex<T, Lock>;
  template <class, class, class, class>
  friend class MutexTrioGuard;
  explicit MutexGuard(Mutex<T, Lock>& mutex) : mutex_(&mutex) {}

  [[gnu::always_inline]] void release() {
    if (mutex_ == nullptr) return;
    if (probe_.failing()) mutex_->poison_.poison();
    mutex_->raw_.unlock();
    mutex_ = nullptr;
  }

  Mutex<T, Lock>* mutex_;
  UnwindProbe probe_;
};

// Two mutexes over PairableLocks held at once (lock_pair); released together, and poisoned
// together when released by an unwinding exception. Not movable: built where it is kept.
template <class A, class B>
class MutexPairGuard {
 public:
  MutexPairGuard(const MutexPairGuard&) = delete;
  MutexPairGuard& operator=(const MutexPairGuard&) = delete;
  [[gnu::always_inline]] ~MutexPairGuard() {
    if (probe_.failing()) {
      first_.poison_.poison();
      second_.poison_.poison();
    }
    PairableLock::unlock_pair(first_.raw_, second_.raw_);
  }

  A& first() const { return first_.value_; }
  B& second() const { return second_.value_; }

 private:
  template <class X, class Y>
  friend MutexPairGuard<X, Y> lock_pair(Mutex<X, PairableLock>&, Mutex<Y, PairableLock>&,
                                        std::string_view, const std::source_location&);
  MutexPairGuard(Mutex<A, PairableLock>& first, Mutex<B, PairableLock>& second)
      : first_(first), second_(second) {}

  Mutex<A, PairableLock>& first_;
  Mutex<B, PairableLock>& second_;
  UnwindProbe probe_;
};

// Three mutexes over PairableLocks held at once (lock_three); released together, and poisoned
// together when released by an unwinding exception. Move-only; a moved-from guard holds nothing.
// A guard released before its end may take the three again (relock): a caller that must let go
// for a while keeps one guard object, which it can then return without a move.
//
// With D, the guard of lock_three_and also holds a fourth mutex of D, taken in the same step: it
// is released with the three, or alone before them (release_fourth), and relock takes the three
// only.
template <class A, class B, class C, class D>
class MutexTrioGuard {
 public:
  MutexTrioGuard(MutexTrioGuard&& other) noexcept
      : first_(other.first_),
        second_(other.second_),
        third_(other.third_),
        fourth_(other.fourth_),
        held_(std::exchange(other.held_, false)),
        fourth_held_(std::exchange(other.fourth_held_, false)),
        probe_(other.probe_) {}
  MutexTrioGuard& operator=(MutexTrioGuard&&) = delete;
  MutexTrioGuard(const MutexTrioGuard&) = delete;
  [[gnu::always_inline]] ~MutexTrioGuard() { release(); }

  A& first() const { return first_->value_; }
  B& second() const { return second_->value_; }
  C& third() const { return third_->value_; }

  // The fourth mutex's value while this guard holds it; none once it was let go.
  template <class E = D>
  E* fourth() const requires(!std::is_void_v<E>) {
    return fourth_held_ ? &fourth_->value_ : nullptr;
  }

  // Releases what the guard holds, together; it then holds nothing.
  [[gnu::always_inline]] void release() {
    if (!held_) return;
    if (probe_.failing()) {
      first_->poison_.poison();
      second_->poison_.poison();
      third_->poison_.poison();
    }
    if constexpr (!std::is_void_v<D>) {
      if (fourth_held_) {
        if (probe_.failing()) fourth_->poison_.poison();
        PairableLock::unlock_four(first_->raw_, second_->raw_, third_->raw_, fourth_->raw_);
        fourth_held_ = false;
        held_ = false;
        return;
      }
    }
    PairableLock::unlock_three(first_->raw_, second_->raw_, third_->raw_);
    held_ = false;
  }

  // Releases the fourth mutex alone, the three staying held. Does nothing when it was let go.
  template <class E = D>
  void release_fourth() requires(!std::is_void_v<E>) {
    if (!fourth_held_) return;
    if (probe_.failing()) fourth_->poison_.poison();
    fourth_->raw_.unlock();
    fourth_held_ = false;
  }

  // Takes the three again, as lock_three does. REQUIRES: released, and not moved from.
  void relock(std::string_view kind,
              const std::source_location& where = std::source_location::current()) {
    PairableLock::lock_three(first_->raw_, second_->raw_, third_->raw_);
    held_ = true;
    if (first_->poison_.is_poisoned() || second_->poison_.is_poisoned() ||
        third_->poison_.is_poisoned()) [[unlikely]]
      panic_poisoned(kind, where);
  }

  // Releases the second and third (and the fourth, when held) together and hands the first over
  // to a guard of its own. REQUIRES: this guard holds the three.
  MutexGuard<A, PairableLock> keep_first() {
    if (probe_.failing()) {
      second_->poison_.poison();
      third_->poison_.poison();
    }
    if constexpr (!std::is_void_v<D>) {
      if (fourth_held_) {
        if (probe_.failing()) fourth_->poison_.poison();
        PairableLock::unlock_three(second_->raw_, third_->raw_, fourth_->raw_);
        fourth_held_ = false;
        held_ = false;
        return MutexGuard<A, PairableLock>(*first_);
      }
    }
    PairableLock::unlock_pair(second_->raw_, third_->raw_);
    held_ = false;
    return MutexGuard<A, PairableLock>(*first_);
  }

 private:
  template <class X, class Y, class Z>
  friend MutexTrioGuard<X, Y, Z> lock_three(Mutex<X, PairableLock>&, Mutex<Y, PairableLock>&,
                                            Mutex<Z, PairableLock>&, std::string_view,
                                            const std::source_location&);
  template <class X, class Y, class Z, class W>
  friend MutexTrioGuard<X, Y, Z, W> lock_three_and(Mutex<X, PairableLock>&, Mutex<Y, PairableLock>&,
                                                   Mutex<Z, PairableLock>&, Mutex<W, PairableLock>&,
                                                   std::string_view, const std::source_location&);
  MutexTrioGuard(Mutex<A, PairableLock>& first, Mutex<B, PairableLock>& second,
                 Mutex<C, PairableLock>& third, Mutex<D, PairableLock>* fourth = nullptr)
      : first_(&first),
        second_(&second),
        third_(&third),
        fourth_(fourth),
        held_(true),
        fourth_held_(fourth != nullptr) {}

  Mutex<A, PairableLock>* first_;
  Mutex<B, PairableLock>* second_;
  Mutex<C, PairableLock>* third_;
  // Null without D.
  Mutex<D, PairableLock>* fourth_;
  // False once released or moved from.
  bool held_;
  // True while the fourth is held: only with D, until released.
  bool fourth_held_;
  UnwindProbe probe_;
};

template <class A, class B, class C>
[[gnu::always_inline]] inline MutexTrioGuard<A, B, C> lock_three(
    Mutex<A, PairableLock>& first, Mutex<B, PairableLock>& second, Mutex<C, PairableLock>& third,
    std::string_view kind, const std::source_location& where) {
  PairableLock::lock_three(first.raw_, second.raw_, third.raw_);
  if (first.poison_.is_poisoned() || second.poison_.is_poisoned() || third.poison_.is_poisoned())
      [[unlikely]]
    panic_poisoned(kind, where);
  return MutexTrioGuard<A, B, C>(first, second, third);
}

template <class A, class B, class C, class D>
[[gnu::always_inline]] inline MutexTrioGuard<A, B, C, D> lock_three_and(
    Mutex<A, PairableLock>& first, Mutex<B, PairableLock>& second, Mutex<C, PairableLock>& third,
    Mutex<D, PairableLock>& fourth, std::string_view kind, const std::source_location& where) {
  PairableLock::lock_four(first.raw_, second.raw_, third.raw_, fourth.raw_);
  if (first.poison_.is_poisoned() || second.poison_.is_poisoned() || third.poison_.is_poisoned() ||
      fourth.poison_.is_poisoned()) [[unlikely]]
    panic_poisoned(kind, where);
  return MutexTrioGuard<A, B, C, D>(first, second, third, &fourth);
}

template <class A, class B>
[[gnu::always_inline]] inline MutexPairGuard<A, B> lock_pair(Mutex<A, PairableLock>& first,
                                                             Mutex<B, PairableLock>& second,
                                                             std::string_view kind,
                                                             const std::source_location& where) {
  PairableLock::lock_pair(first.raw_, second.raw_);
  // The stop aborts at once: no guard need exist for it.
  if (first.poison_.is_poisoned() || second.poison_.is_poisoned()) [[unlikely]]
    panic_poisoned(kind, where);
  return MutexPairGuard<A, B>(first, second);
}

template <class T, class Lock>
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
  MutexGuard<T, Lock> lock(const std::source_location& where = std::source_location::current()) {
    return lock_as(kMutexKind, where);
  }

  // As lock, naming `kind` in the poison message. The guard is built where the caller keeps it
  // (no moves between), and exists when a poisoned lock stops the process, as it would after
  // lock_result.
  [[gnu::always_inline]] MutexGuard<T, Lock> lock_as(std::string_view kind,
                                                     const std::source_location& where) {
    raw_.lock();
    MutexGuard<T, Lock> guard(*this);
    if (poison_.is_poisoned()) [[unlikely]]
      panic_poisoned(kind, where);
    return guard;
  }

  // Locks, blocking, and reports the poisoned mark instead of stopping; for locks that name
  // another kind in their poison message.
  [[gnu::always_inline]] LockResult<MutexGuard<T, Lock>> lock_result() {
    raw_.lock();
    return {MutexGuard<T, Lock>(*this), poison_.is_poisoned()};
  }

  // Locks without blocking; none when some thread, the caller included, holds the mutex.
  std::optional<LockResult<MutexGuard<T, Lock>>> try_lock_result() {
    if (!raw_.try_lock()) return std::nullopt;
    return LockResult<MutexGuard<T, Lock>>{MutexGuard<T, Lock>(*this), poison_.is_poisoned()};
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

  // Makes this mutex's lock a bit of `other`'s lock word, so that lock_pair takes both in one
  // step. REQUIRES: as PairableLock::share_word_of.
  template <class U>
  void share_lock_word_of(
      Mutex<U, PairableLock>& other) requires std::is_same_v<Lock, PairableLock> {
    raw_.share_word_of(other.raw_);
  }

 private:
  friend class MutexGuard<T, Lock>;
  template <class, class>
  friend class Mutex;
  template <class, class>
  friend class MutexPairGuard;
  template <class X, class Y>
  friend MutexPairGuard<X, Y> lock_pair(Mutex<X, PairableLock>&, Mutex<Y, PairableLock>&,
                                        std::string_view, const std::source_location&);
  template <class, class, class, class>
  friend class MutexTrioGuard;
  template <class X, class Y, class Z>
  friend MutexTrioGuard<X, Y, Z> lock_three(Mutex<X, PairableLock>&, Mutex<Y, PairableLock>&,
                                            Mutex<Z, PairableLock>&, std::string_view,
                                            const std::source_location&);
  template <class X, class Y, class Z, class W>
  friend MutexTrioGuard<X, Y, Z, W> lock_three_and(Mutex<X, PairableLock>&, Mutex<Y, PairableLock>&,
                                                   Mutex<Z, PairableLock>&, Mutex<W, PairableLock>&,
                                                   std::string_view, const std::source_location&);

  Lock raw_;
  PoisonFlag poison_;
  T value_;
};

}  // namespace quom::sync
