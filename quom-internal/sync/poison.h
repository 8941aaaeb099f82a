// Poisoning, shared by every lock of the engine. A guard released while its thread unwinds from an
// exception thrown after the guard was taken marks its lock poisoned: the protected value may be
// half-changed. Every later lock of a poisoned lock stops the process with "poisoned <kind>".
#pragma once

#include <atomic>
#include <exception>
#include <source_location>
#include <string_view>
#include <utility>

namespace quom::sync {

// Kinds named in the poison message.
inline constexpr std::string_view kMutexKind = "mutex";
inline constexpr std::string_view kRwLockKind = "rwlock";

// The poisoned mark of one lock. Set by a releasing guard, read right after locking.
class PoisonFlag {
 public:
  bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }
  void poison() { poisoned_.store(true, std::memory_order_release); }

 private:
  std::atomic<bool> poisoned_{false};
};

// Records how many exceptions were in flight when a guard locked, so that its release can tell
// whether the holder is failing with an exception that began after the lock was taken. A guard
// taken and released inside one unwinding (a destructor that locks) does not poison.
class UnwindProbe {
 public:
  UnwindProbe() : entry_(std::uncaught_exceptions()) {}
  bool failing() const { return std::uncaught_exceptions() > entry_; }

 private:
  int entry_;
};

// A lock attempt's outcome: the guard, and whether the lock was poisoned when it was taken.
template <class Guard>
struct LockResult {
  Guard guard;
  bool poisoned;
};

// Stops the process with "poisoned <kind>" and the location of the lock attempt.
[[noreturn]] void panic_poisoned(std::string_view kind, const std::source_location& where);

// Returns the guard, or stops the process with "poisoned <kind>" when the lock was poisoned.
template <class Guard>
Guard expect_not_poisoned(LockResult<Guard> result, std::string_view kind,
                          const std::source_location& where = std::source_location::current()) {
  if (result.poisoned) panic_poisoned(kind, where);
  return std::move(result.guard);
}

}  // namespace quom::sync
