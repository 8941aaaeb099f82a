#include "quom-internal/txn/commit_clock.h"

#include <mutex>
#include <utility>

#include "base/panic.h"

namespace quom {
namespace {

std::mutex& clock_mutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

CommitClock& test_clock() {
  static auto* clock = new CommitClock;
  return *clock;
}

}  // namespace

int64_t commit_timestamp_at(std::chrono::system_clock::time_point now) {
  using std::chrono::duration_cast;
  const auto since_epoch = now.time_since_epoch();
  if (since_epoch.count() < 0) QUOM_PANIC("called `Result::unwrap()` on an `Err` value");
  const auto seconds = duration_cast<std::chrono::seconds>(since_epoch);
  const auto nanos = duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  const uint64_t millis = static_cast<uint64_t>(seconds.count()) * 1000 +
                          static_cast<uint64_t>(nanos.count()) / 1'000'000;
  return (static_cast<int64_t>(static_cast<double>(millis)) + 500) / 1000;
}

int64_t commit_timestamp_now() {
  {
    std::lock_guard lock(clock_mutex());
    if (test_clock()) return commit_timestamp_at(test_clock()());
  }
  return commit_timestamp_at(std::chrono::system_clock::now());
}

void set_commit_clock_for_test(CommitClock clock) {
  std::lock_guard lock(clock_mutex());
  test_clock() = std::move(clock);
}

}  // namespace quom
