// sync::PairableLock: a mutex that can be one bit of another lock's word, so that a thread taking
// several takes them in one atomic step and releases them in one more. On a typed character's path
// the transaction slot, the op log and the document state are locked together twice, and each
// uncontended lock and unlock is a full barrier costing more than most of the work done under it.
//
//   PairableLock oplog;
//   PairableLock state;
//   PairableLock slot;
//   state.share_word_of(oplog);                       // before any is used
//   slot.share_word_of(oplog);
//   state.lock();  state.unlock();                    // alone, as any mutex
//   PairableLock::lock_pair(oplog, state);            // two at once
//   PairableLock::unlock_pair(oplog, state);
//   PairableLock::lock_three(slot, oplog, state);     // three at once
//   PairableLock::unlock_three(slot, oplog, state);
//   PairableLock::lock_four(slot, oplog, state, other);  // four at once
//   PairableLock::unlock_four(slot, oplog, state, other);
//
// Locks that do not share a word are taken one after the other, in the order given.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/panic.h"
#include "quom-internal/sync/raw_mutex.h"

namespace quom::sync {

class PairableLock {
 public:
  PairableLock() = default;
  PairableLock(const PairableLock&) = delete;
  PairableLock& operator=(const PairableLock&) = delete;

  // Makes this lock the next free bit of `other`'s word. REQUIRES: neither lock is held, this one
  // has not been shared, `other` is a bit of no other lock's word, no other thread can reach this
  // one yet, and `other` outlives it. A word holds at most kMaxLocksPerWord locks.
  void share_word_of(PairableLock& other) {
    QUOM_CHECK(next_bit_ == 2 && word_ == &own_ && other.word_ == &other.own_);
    QUOM_CHECK(other.next_bit_ < (uint32_t{1} << kMaxLocksPerWord));
    word_ = other.word_;
    bit_ = other.next_bit_;
    other.next_bit_ <<= 1;
  }

  bool shares_word_with(const PairableLock& other) const { return word_ == other.word_; }

  void lock() { lock_bits(bit_); }
  bool try_lock() {
    uint32_t w = word_->load(std::memory_order_relaxed);
    while ((w & bit_) == 0) {
      if (word_->compare_exchange_weak(w, w | bit_, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
        return true;
      }
    }
    return false;
  }
  void unlock() { unlock_bits(bit_); }

  // Takes both locks, waiting until both are free at once when they share a word.
  static void lock_pair(PairableLock& first, PairableLock& second) {
    if (first.shares_word_with(second)) {
      first.lock_bits(first.bit_ | second.bit_);
      return;
    }
    first.lock();
    second.lock();
  }
  // Releases both. REQUIRES: the calling thread holds both.
  static void unlock_pair(PairableLock& first, PairableLock& second) {
    if (first.shares_word_with(second)) {
      first.unlock_bits(first.bit_ | second.bit_);
      return;
    }
    second.unlock();
    first.unlock();
  }

  // Takes the three locks, waiting until all are free at once when they share a word; otherwise
  // in the order given, the two that share a word at once.
  static void lock_three(PairableLock& first, PairableLock& second, PairableLock& third) {
    if (first.shares_word_with(second) && first.shares_word_with(third)) {
      first.lock_bits(first.bit_ | second.bit_ | third.bit_);
      return;
    }
    first.lock();
    lock_pair(second, third);
  }
  // Releases the three. REQUIRES: the calling thread holds them.
  static void unlock_three(PairableLock& first, PairableLock& second, PairableLock& third) {
    if (first.shares_word_with(second) && first.shares_word_with(third)) {
      first.unlock_bits(first.bit_ | second.bit_ | third.bit_);
      return;
    }
    unlock_pair(second, third);
    first.unlock();
  }

  // Takes the four as lock_three takes three: in one atomic step when all share a word; otherwise
  // the first three as lock_three does, then the fourth.
  static void lock_four(PairableLock& first, PairableLock& second, PairableLock& third,
                        PairableLock& fourth) {
    if (first.shares_word_with(fourth) && first.shares_word_with(second) &&
        first.shares_word_with(third)) {
      first.lock_bits(first.bit_ | second.bit_ | third.bit_ | fourth.bit_);
      return;
    }
    lock_three(first, second, third);
    fourth.lock();
  }
  // Releases the four. REQUIRES: the calling thread holds them.
  static void unlock_four(PairableLock& first, PairableLock& second, PairableLock& third,
                          PairableLock& fourth) {
    if (first.shares_word_with(fourth) && first.shares_word_with(second) &&
        first.shares_word_with(third)) {
      first.unlock_bits(first.bit_ | second.bit_ | third.bit_ | fourth.bit_);
      return;
    }
    fourth.unlock();
    unlock_three(first, second, third);
  }

  static constexpr int kMaxLocksPerWord = 8;

 private:
  // Set while a thread may be asleep waiting for some bit of the word.
  static constexpr uint32_t kWaiters = uint32_t{1} << 31;

  void lock_bits(uint32_t bits) {
    uint32_t w = word_->load(std::memory_order_relaxed);
    if ((w & bits) == 0 && word_->compare_exchange_strong(w, w | bits, std::memory_order_acquire,
                                                          std::memory_order_relaxed)) [[likely]] {
      return;
    }
    lock_contended(bits);
  }

  // Spins briefly, then marks the word as waited on and sleeps until it changes.
  void lock_contended(uint32_t bits) {
    for (int spin = 0; spin < 100; ++spin) {
      uint32_t w = word_->load(std::memory_order_relaxed);
      if ((w & bits) == 0 && word_->compare_exchange_weak(w, w | bits, std::memory_order_acquire,
                                                          std::memory_order_relaxed)) {
        return;
      }
      cpu_relax();
    }
    for (;;) {
      uint32_t w = word_->load(std::memory_order_relaxed);
      if ((w & bits) == 0) {
        if (word_->compare_exchange_weak(w, w | bits, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
          return;
        }
        continue;
      }
      if ((w & kWaiters) == 0) {
        if (!word_->compare_exchange_weak(w, w | kWaiters, std::memory_order_relaxed,
                                          std::memory_order_relaxed)) {
          continue;
        }
        w |= kWaiters;
      }
      // Returns at once when the word is no longer `w`: a release between the load and the sleep
      // is not missed.
      word_->wait(w, std::memory_order_relaxed);
    }
  }

  void unlock_bits(uint32_t bits) {
    // The held bits are set, so subtracting them clears exactly them.
    if ((word_->fetch_sub(bits, std::memory_order_release) & kWaiters) != 0) [[unlikely]] {
      // Every sleeper wakes and looks again: they may wait for different bits. One that must
      // still wait marks the word again before it sleeps.
      word_->fetch_and(~kWaiters, std::memory_order_relaxed);
      word_->notify_all();
    }
  }

  std::atomic<uint32_t>* word_ = &own_;
  uint32_t bit_ = 1;
  // The bit the next lock to share this one's word takes; 2 while none has.
  uint32_t next_bit_ = 2;
  std::atomic<uint32_t> own_{0};
};

}  // namespace quom::sync
