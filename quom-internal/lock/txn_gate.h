// TxnGate: lets one thread hold a document's transaction slot exclusively across several
// transactions (undo and redo). While a section is open, other threads that lock the slot wait
// until it closes; the owner locks and unlocks the slot freely and may nest sections.
//
//   TxnExclusiveGuard section = txn_slot.lock_exclusive();
//   { auto txn = txn_slot.lock(); /* ... */ }   // the owner never waits at its own gate
//   { auto txn = txn_slot.lock(); /* ... */ }
//   // dropping `section` lets the waiting threads in
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace quom {

class TxnGate;

// One level of an exclusive section. The outermost guard of its thread holds the gate's
// exclusive mutex; dropping it closes the section whatever the depth. Nested guards only count.
// Move-only. REQUIRES: dropped on the thread that took it.
class TxnExclusiveGuard {
 public:
  TxnExclusiveGuard(TxnExclusiveGuard&& other) noexcept
      : gate_(std::exchange(other.gate_, nullptr)), outer_(other.outer_) {}
  TxnExclusiveGuard& operator=(TxnExclusiveGuard&&) = delete;
  ~TxnExclusiveGuard();

  bool is_outer() const { return outer_; }

 private:
  friend class TxnGate;
  TxnExclusiveGuard(TxnGate& gate, bool outer) : gate_(&gate), outer_(outer) {}

  TxnGate* gate_;
  bool outer_;
};

class TxnGate {
 public:
  TxnGate() = default;
  TxnGate(const TxnGate&) = delete;
  TxnGate& operator=(const TxnGate&) = delete;

  // True when a section is open and held by another thread. With no section open this is one
  // atomic load, inline: every lock of the transaction slot asks.
  bool must_wait() const {
    return active_.load(std::memory_order_acquire) && held_by_another_thread();
  }

  // Opens a section, blocking while another thread holds one, or nests into the calling thread's.
  TxnExclusiveGuard lock_exclusive();

  // Blocks until no other thread holds a section. The caller must hold none of the locks the
  // section's owner may need.
  void wait_for_exclusive();

  // The number of guards the owner holds; 0 when no section is open.
  uint64_t depth() const;

 private:
  friend class TxnExclusiveGuard;
  void leave(bool outer);
  // must_wait once a section may be open.
  bool held_by_another_thread() const;

  mutable std::mutex state_mutex_;
  std::optional<std::thread::id> owner_;  // under state_mutex_
  uint64_t depth_ = 0;                    // under state_mutex_
  std::mutex exclusive_;                  // held by the owner for the whole section
  std::atomic<bool> active_{false};
};

}  // namespace quom
