#include "host/stderr_writer.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "host/error.h"

namespace tessavant::host {
namespace {

// Writes all of `line`; a descriptor that fails (the reader has gone) loses the rest of it.
void write_all(int fd, std::string_view line) {
  while (!line.empty()) {
    const ssize_t n = ::write(fd, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    line.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

StderrWriter::StderrWriter(int fd, size_t capacity)
    : fd_(fd), capacity_(capacity), thread_([this] { run(); }) {}

StderrWriter::~StderrWriter() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  queued_.notify_one();
  thread_.join();
}

void StderrWriter::write(std::string line) {
  {
    std::lock_guard lock(mu_);
    if (lines_.size() >= capacity_) {
      if (!lines_.empty() && lines_.back().dropped > 0) {
        ++lines_.back().dropped;
      } else {
        lines_.push_back({.text = {}, .dropped = 1});
      }
      return;
    }
    lines_.push_back({.text = std::move(line), .dropped = 0});
  }
  queued_.notify_one();
}

bool StderrWriter::drain(std::chrono::milliseconds within) {
  std::unique_lock lock(mu_);
  return idle_.wait_for(lock, within, [this] { return lines_.empty() && !writing_; });
}

void StderrWriter::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    queued_.wait(lock, [this] { return !lines_.empty() || stopping_; });
    if (lines_.empty()) return;
    Entry entry = std::move(lines_.front());
    lines_.pop_front();
    const std::string line = entry.dropped == 0
                                 ? std::move(entry.text)
                                 : fmt::format("{}{} lines of standard error were dropped\n",
                                               kReportPrefix, entry.dropped);
    writing_ = true;
    lock.unlock();
    write_all(fd_, line);
    lock.lock();
    writing_ = false;
    if (lines_.empty()) idle_.notify_all();
  }
}

StderrWriter& standard_error() {
  static StderrWriter* const writer = new StderrWriter(STDERR_FILENO);
  return *writer;
}

}  // namespace tessavant::host
