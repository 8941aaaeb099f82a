// RepeatingTimer: work that runs on the main queue every so many seconds until the timer is
// stopped or destroyed.
//
//   RepeatingTimer following(main, 0.5, [this] { follow(); });
//   following.stop();  // or let it go
#pragma once

#include <functional>
#include <memory>

#include "main/platform/main_queue.h"

namespace tessavant::computer_use {

class RepeatingTimer {
 public:
  // First runs `tick` `interval` seconds from now. REQUIRES: the main thread; `main` outlives the
  // work it holds.
  RepeatingTimer(MainQueue& main, double interval, std::function<void()> tick);
  ~RepeatingTimer();
  RepeatingTimer(const RepeatingTimer&) = delete;
  RepeatingTimer& operator=(const RepeatingTimer&) = delete;

  // No tick runs after this, the one running now aside. REQUIRES: the main thread.
  void stop();

  struct State;

 private:
  // Shared with the posted work, which may outlive the timer.
  std::shared_ptr<State> state_;
};

}  // namespace tessavant::computer_use
