// Poisoning, shared by every lock of the engine. A guard released while its thread unwinds from an
// exception thrown after the guard was taken marks its lock poisoned: the protected value may be
// half-changed. Every later lock of a poisoned lock stops the process with "poisoned <kind>".
#pragma once

#include <atomic>
#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif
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

// The number of exceptions in flight on the calling thread, as std::uncaught_exceptions() counts
// them. Every guard reads it twice, so under the common C++ ABI it reads the runtime's per-thread
// count through a pointer kept per thread instead of making two library calls per lock.
#if defined(__GLIBCXX__)
inline int uncaught_exception_count() {
  // The runtime's per-thread record starts with the caught-exception stack, then the count of
  // exceptions thrown and not yet caught; the record lives as long as its thread.
  constinit thread_local const char* globals = nullptr;
  if (globals == nullptr) globals = reinterpret_cast<const char*>(abi::__cxa_get_globals());
  return static_cast<int>(*reinterpret_cast<const unsigned int*>(globals + sizeof(void*)));
}
#else
inline int uncaught_exception_count() {
  return std::uncaught_exceptions();
}
#endif
// Records the count when a guard locked: its release poisons only for an exception thrown since
// (a guard taken and released inside one unwinding, as by a destructor that locks, does not).
class UnwindProbe {
 public:
  UnwindProbe() : entry_(uncaught_exception_count()) {}
  bool failing() const { return uncaught_exception_count() > entry_; }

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
[[gnu::always_inline]] inline Guard expect_not_poisoned(
    LockResult<Guard> result, std::string_view kind,
    const std::source_location& where = std::source_location::current()) {
  if (result.poisoned) panic_poisoned(kind, where);
  return std::move(result.guard);
}

}  // namespace quom::sync
