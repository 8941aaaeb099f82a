// FakeClock: time that moves only when told to, or by a sleep, which it records.
#pragma once

#include <mutex>
#include <vector>

#include "main/platform/clock.h"

namespace tessavant::computer_use::testing {

class FakeClock final : public Clock {
 public:
  double now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  // Records `seconds` and moves time on by it, returning at once.
  void sleep(double seconds) override {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(seconds);
    now_ += seconds;
  }

  void advance(double seconds) {
    std::lock_guard lock(mutex_);
    now_ += seconds;
  }
  std::vector<double> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  mutable std::mutex mutex_;
  double now_ = 0;
  std::vector<double> sleeps_;
};

}  // namespace tessavant::computer_use::testing
