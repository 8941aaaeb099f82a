// StderrWriter: the one road of the host's lines to standard error.
//
// Lines are queued and written by a thread of its own, so that no worker ever blocks on a pipe
// that the desktop application does not drain. The queue holds at most `capacity` lines: further
// lines are dropped and counted, and the writer writes
// "tessavant office host: N lines of standard error were dropped" where they would have been.
//
//   standard_error().write("tessavant office host: client ended: closed before greeting\n");
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace tessavant::host {

class StderrWriter {
 public:
  static constexpr size_t kCapacity = 1000;

  // Starts the writer thread on `fd`, which stays owned by the caller.
  explicit StderrWriter(int fd, size_t capacity = kCapacity);
  // Writes what is still queued, then ends the thread.
  // REQUIRES: `fd` takes the queued lines (a pipe nobody reads would keep this waiting).
  ~StderrWriter();
  StderrWriter(const StderrWriter&) = delete;
  StderrWriter& operator=(const StderrWriter&) = delete;

  // Queues one line, which ends in a line feed. Never waits for the descriptor.
  void write(std::string line);

  // Waits until every queued line has been written, at most `within`. Returns whether it was.
  bool drain(std::chrono::milliseconds within);

 private:
  void run();

  const int fd_;
  const size_t capacity_;
  std::mutex mu_;
  std::condition_variable queued_;
  std::condition_variable idle_;
  // A run of dropped lines is one entry with an empty `text` and its count, queued where the run
  // began; it may stand one past `capacity_`.
  struct Entry {
    std::string text;
    size_t dropped = 0;
  };
  std::deque<Entry> lines_;
  bool writing_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

// The process's writer on standard error, started at its first use and never stopped, so that
// the end of the process never waits for a pipe nobody reads.
StderrWriter& standard_error();

}  // namespace tessavant::host
