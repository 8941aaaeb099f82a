// The wall clock that stamps commits when the record-timestamp setting is on, and the rounding of
// its reading to the whole seconds that changes carry.
//
//   int64_t seconds = commit_timestamp_now();   // 1700000000 at 1,700,000,000,499 ms
//   set_commit_clock_for_test([] { return std::chrono::system_clock::time_point(
//       std::chrono::milliseconds(1'700'000'000'500)); });   // 1700000001 from now on
//   set_commit_clock_for_test(nullptr);                     // the system clock again
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace quom {

using CommitClock = std::function<std::chrono::system_clock::time_point()>;

// The time `now` in seconds since the Unix epoch, halves going up: whole milliseconds, through a
// double, plus 500, divided by 1000. A time before the epoch stops the process.
int64_t commit_timestamp_at(std::chrono::system_clock::time_point now);

// commit_timestamp_at of the clock's reading.
int64_t commit_timestamp_now();

// Makes every later reading of this process come from `clock`, so that tests get reproducible
// timestamps; an empty function restores the system clock.
void set_commit_clock_for_test(CommitClock clock);

}  // namespace quom
