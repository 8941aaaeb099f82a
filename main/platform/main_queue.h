// The main thread's queue of work: the guide, the permission prompts and the peer check run there;
// request threads reach it only through this interface.
#pragma once

#include <functional>

namespace tessavant::computer_use {

class MainQueue {
 public:
  virtual ~MainQueue() = default;

  // Runs `work` on the main thread later, after the work posted before it. Any thread.
  virtual void post(std::function<void()> work) = 0;
  // Runs `work` on the main thread once `seconds` have passed. Any thread.
  virtual void post_after(double seconds, std::function<void()> work) = 0;
  // Runs `work` on the main thread and returns once it has run; inline when called there.
  virtual void run_and_wait(std::function<void()> work) = 0;
  // Whether the calling thread is the main thread.
  virtual bool is_main() const = 0;
  // Asks the application to end: the main thread's run returns. Any thread.
  virtual void terminate() = 0;
};

// Posts `work` to `queue` and blocks until it has run: run_and_wait for a thread other than the
// main one. Defined in main_loop.cc.
void post_and_wait(MainQueue& queue, std::function<void()> work);

}  // namespace tessavant::computer_use
