// Time as the app's logic sees it: the pauses of input synthesis, the guide's timings.
#pragma once

#include <chrono>
#include <thread>

namespace tessavant::computer_use {

class Clock {
 public:
  virtual ~Clock() = default;

  // Seconds since some fixed start; never goes back.
  virtual double now() = 0;
  // Blocks the calling thread for `seconds`.
  virtual void sleep(double seconds) = 0;
};

// The steady clock and real sleeps.
class SystemClock final : public Clock {
 public:
  double now() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void sleep(double seconds) override {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
};

}  // namespace tessavant::computer_use
