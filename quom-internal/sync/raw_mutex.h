// sync::RawMutex: the word under sync::Mutex. Without contention, locking and unlocking are one
// atomic instruction each, where std::mutex calls into the thread library twice; a document takes
// about ten such locks per typed character. Waiters sleep on the word (std::atomic::wait).
//
//   RawMutex m;
//   m.lock();
//   m.unlock();
//   if (m.try_lock()) m.unlock();   // false while any thread, the caller included, holds it
#pragma once

#include <atomic>
#include <cstdint>

namespace quom::sync {

// Tells the core that the thread is spinning.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

class RawMutex {
 public:
  RawMutex() = default;
  RawMutex(const RawMutex&) = delete;
  RawMutex& operator=(const RawMutex&) = delete;

  void lock() {
    uint32_t expected = kUnlocked;
    if (state_.compare_exchange_strong(expected, kLocked, std::memory_order_acquire,
                                       std::memory_order_relaxed)) [[likely]] {
      return;
    }
    lock_contended();
  }

  bool try_lock() {
    uint32_t expected = kUnlocked;
    return state_.compare_exchange_strong(expected, kLocked, std::memory_order_acquire,
                                          std::memory_order_relaxed);
  }

  void unlock() {
    if (state_.exchange(kUnlocked, std::memory_order_release) == kContended) [[unlikely]] {
      state_.notify_one();
    }
  }

 private:
  static constexpr uint32_t kUnlocked = 0;
  static constexpr uint32_t kLocked = 1;
  // Locked, and a thread may be asleep waiting for it: the unlock must wake one.
  static constexpr uint32_t kContended = 2;

  // Spins briefly (a holder usually lets go within a few hundred instructions), then marks the
  // word contended and sleeps until it changes.
  void lock_contended() {
    for (int spin = 0; spin < 100; ++spin) {
      if (state_.load(std::memory_order_relaxed) == kUnlocked && try_lock()) return;
      cpu_relax();
    }
    while (state_.exchange(kContended, std::memory_order_acquire) != kUnlocked) {
      state_.wait(kContended, std::memory_order_relaxed);
    }
  }

  std::atomic<uint32_t> state_{kUnlocked};
};

}  // namespace quom::sync
