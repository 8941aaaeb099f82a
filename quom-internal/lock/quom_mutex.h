// QuomMutex<T>: a document lock. A document keeps its transaction slot, op log, state and diff
// calculator each behind one, created with its kind. Every lock of a poisoned QuomMutex stops the
// process with "poisoned QuomMutex". Callers take them in the order transaction slot, op log,
// document state; the locks do not check the order.
//
// Only the transaction slot consults its gate: while another thread holds the slot's exclusive
// section (lock_exclusive), locking the slot waits until that section closes, without holding the
// slot's mutex meanwhile. The other kinds never wait at a gate.
//
//   QuomMutex<std::optional<Transaction>> txn(QuomMutexKind::kTxn, std::nullopt);
//   QuomMutexGuard<std::optional<Transaction>> slot = txn.lock();
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/panic.h"
#include "quom-internal/lock/txn_gate.h"
#include "quom-internal/sync/mutex.h"

namespace quom {

// Which document part a lock guards; the numbers are the lock's kind byte.
enum class QuomMutexKind : uint8_t {
  kTxn = 1,
  kOpLog = 2,
  kDocState = 3,
  kDiffCalculator = 4,
};

inline constexpr std::string_view kQuomMutexKind = "QuomMutex";

template <class T>
class QuomMutex;
template <class T, class U, class V, class W = void>
class QuomMutexTrioGuard;

// The guard of QuomMutex::lock: the value locked, and the lock it came from.
template <class T>
class QuomMutexGuard {
 public:
  T& operator*() const { return *guard_; }
  T* operator->() const { return guard_.operator->(); }
  QuomMutex<T>& quom_mutex() const { return *owner_; }

 private:
  friend class QuomMutex<T>;
  template <class, class, class, class>
  friend class QuomMutexTrioGuard;
  // Locks `owner` (QuomMutex::acquire), building the guard in place.
  [[gnu::always_inline]] QuomMutexGuard(QuomMutex<T>& owner, const std::source_location& where)
      : guard_(owner.acquire(where)), owner_(&owner) {}
  // Takes over `held`, a guard of `owner`'s mutex.
  QuomMutexGuard(QuomMutex<T>& owner, sync::MutexGuard<T, sync::PairableLock>&& held)
      : guard_(std::move(held)), owner_(&owner) {}

  sync::MutexGuard<T, sync::PairableLock> guard_;
  QuomMutex<T>* owner_;
};

template <class T>
class QuomMutex {
 public:
  QuomMutex(QuomMutexKind kind, T value) : mutex_(std::move(value)), kind_(kind) {}
  // Builds the value in place, for values that cannot move (the op log, the document state).
  template <class... Args>
  QuomMutex(QuomMutexKind kind, std::in_place_t, Args&&... args)
      : mutex_(std::in_place, std::forward<Args>(args)...), kind_(kind) {}
  QuomMutex(const QuomMutex&) = delete;
  QuomMutex& operator=(const QuomMutex&) = delete;

  [[gnu::always_inline]] QuomMutexGuard<T> lock(
      const std::source_location& where = std::source_location::current()) {
    return QuomMutexGuard<T>(*this, where);
  }

  // As lock, returning the plain guard.
  [[gnu::always_inline]] sync::MutexGuard<T, sync::PairableLock> acquire(
      const std::source_location& where = std::source_location::current()) {
    // One guard returned on every path, so that it is built in the caller's place.
    sync::MutexGuard<T, sync::PairableLock> guard = mutex_.lock_as(kQuomMutexKind, where);
    if (kind_ == QuomMutexKind::kTxn && gate_.must_wait()) [[unlikely]] {
      guard = acquire_after_exclusive(std::move(guard), where);
    }
    return guard;
  }

  // Returns the guard once no other thread holds the gate; until then releases the mutex, waits
  // for the section to close and locks again. REQUIRES: `guard` holds this lock's mutex.
  sync::MutexGuard<T, sync::PairableLock> acquire_after_exclusive(
      sync::MutexGuard<T, sync::PairableLock> guard,
      const std::source_location& where = std::source_location::current()) {
    std::optional<sync::MutexGuard<T, sync::PairableLock>> held(std::move(guard));
    while (gate_.must_wait()) {
      held.reset();  // poisons the mutex if the caller is unwinding
      gate_.wait_for_exclusive();
      held.emplace(sync::expect_not_poisoned(mutex_.lock_result(), kQuomMutexKind, where));
    }
    return std::move(*held);
  }

  // True when any thread, the caller included, holds the mutex, or when it is poisoned. The gate
  // is not consulted.
  bool is_locked() {
    auto attempt = mutex_.try_lock_result();
    return !attempt.has_value() || attempt->poisoned;
  }

  // Opens (or nests into) the calling thread's exclusive section of the transaction slot. The
  // slot's mutex itself is not locked. REQUIRES: this is the transaction slot's lock.
  TxnExclusiveGuard lock_exclusive() {
    if (kind_ != QuomMutexKind::kTxn)
      QUOM_PANIC("lock_exclusive on a lock that is not the txn slot");
    return gate_.lock_exclusive();
  }

  QuomMutexKind kind() const { return kind_; }
  const TxnGate& gate() const { return gate_; }

  // Makes this lock a bit of `other`'s lock word, so that lock_with takes them in one atomic
  // step, and keeps `other` alive as long as this lock. REQUIRES: right after both were made,
  // before any other thread can reach this one; `other` is not the transaction slot's.
  template <class U>
  void share_lock_word_of(std::shared_ptr<QuomMutex<U>> other) {
    QUOM_CHECK(other->kind_ != QuomMutexKind::kTxn);
    mutex_.share_lock_word_of(other->mutex_);
    word_owner_ = std::move(other);
  }
  // The same with a plain mutex over a PairableLock.
  template <class U>
  void share_lock_word_of(std::shared_ptr<sync::Mutex<U, sync::PairableLock>> other) {
    mutex_.share_lock_word_of(*other);
    word_owner_ = std::move(other);
  }

  // Locks this lock, then `second`, as lock() on each would (the order the documents' locks are
  // taken in), in one atomic step when `second` shares this lock's word; both are released
  // together. REQUIRES: neither is the transaction slot's.
  template <class U>
  [[gnu::always_inline]] sync::MutexPairGuard<T, U> lock_with(
      QuomMutex<U>& second, const std::source_location& where = std::source_location::current()) {
    return sync::lock_pair(mutex_, second.mutex_, kQuomMutexKind, where);
  }

  // Locks this lock, then `second`, then `third`, as lock() on each would, in one atomic step
  // when the three share a word; released together, or the last two first (keep_first). The
  // transaction slot's gate is consulted as lock() does: while another thread's exclusive section
  // is open the three are released and the call waits for it to close.
  template <class U, class V>
  [[gnu::always_inline]] QuomMutexTrioGuard<T, U, V> lock_with(
      QuomMutex<U>& second, QuomMutex<V>& third,
      const std::source_location& where = std::source_location::current()) {
    return QuomMutexTrioGuard<T, U, V>(*this, second, third, where);
  }

 private:
  template <class>
  friend class QuomMutex;
  template <class, class, class, class>
  friend class QuomMutexTrioGuard;

  sync::Mutex<T, sync::PairableLock> mutex_;
  TxnGate gate_;
  QuomMutexKind kind_;
  // The lock whose word this lock is a bit of (share_lock_word_of).
  std::shared_ptr<const void> word_owner_;
};

// The guard of QuomMutex::lock_with of three locks. Move-only. With W, it also holds a fourth
// mutex taken in the same step (sync::lock_three_and), until it lets it go.
template <class T, class U, class V, class W>
class QuomMutexTrioGuard {
 public:
  // As first.lock_with(second, third). Built where it is kept (an optional's emplace, say), the
  // guard is not moved: a typed character takes the three twice, and each move costs more than
  // the checks around it.
  [[gnu::always_inline]] QuomMutexTrioGuard(
      QuomMutex<T>& first, QuomMutex<U>& second, QuomMutex<V>& third,
      const std::source_location& where = std::source_location::current())
      : held_(sync::lock_three(first.mutex_, second.mutex_, third.mutex_, kQuomMutexKind, where)),
        owner_(&first) {
    wait_at_gate(first, where);
  }
  // As the three-lock form, with `fourth` taken in the same step. A wait at the slot's gate lets
  // the fourth go for good: the guard then holds the three only.
  template <class X = W>
  [[gnu::always_inline]] QuomMutexTrioGuard(
      QuomMutex<T>& first, QuomMutex<U>& second, QuomMutex<V>& third,
      sync::Mutex<X, sync::PairableLock>& fourth,
      const std::source_location& where = std::source_location::current())
      : held_(sync::lock_three_and(first.mutex_, second.mutex_, third.mutex_, fourth,
                                   kQuomMutexKind, where)),
        owner_(&first) {
    wait_at_gate(first, where);
  }
  QuomMutexTrioGuard(QuomMutexTrioGuard&&) noexcept = default;

  T& first() const { return held_.first(); }
  U& second() const { return held_.second(); }
  V& third() const { return held_.third(); }

  // The fourth's value while held; none once let go (or without W).
  template <class X = W>
  X* fourth() const requires(!std::is_void_v<X>) {
    return held_.fourth();
  }
  // Lets the fourth go, the three staying held.
  template <class X = W>
  void release_fourth() requires(!std::is_void_v<X>) {
    held_.release_fourth();
  }

  // Releases what the guard holds, together.
  void release() { held_.release(); }
  // Releases the second and third together; the first stays locked in the guard returned.
  // REQUIRES: this guard holds the three.
  QuomMutexGuard<T> keep_first() { return QuomMutexGuard<T>(*owner_, held_.keep_first()); }

 private:
  friend class QuomMutex<T>;

  // A transaction slot's gate closed for an exclusive holder: let everything go until it opens.
  [[gnu::always_inline]] void wait_at_gate(QuomMutex<T>& first, const std::source_location& where) {
    if (first.kind_ == QuomMutexKind::kTxn && first.gate_.must_wait()) [[unlikely]] {
      do {
        held_.release();
        first.gate_.wait_for_exclusive();
        held_.relock(kQuomMutexKind, where);
      } while (first.gate_.must_wait());
    }
  }

  sync::MutexTrioGuard<T, U, V, W> held_;
  QuomMutex<T>* owner_;
};

}  // namespace quom
