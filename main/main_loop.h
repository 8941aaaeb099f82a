// MainLoop: the program's main queue, run by the thread that made it.
//
//   MainLoop loop;                        // on the main thread
//   loop.post([&] { start(); });
//   loop.run();                           // returns once something calls loop.terminate()
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "main/platform/main_queue.h"

namespace tessavant::computer_use {

class MainLoop final : public MainQueue {
 public:
  // The calling thread becomes the main thread.
  MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // Runs due work in order (by due time, then by posting order) until terminate(); work still
  // queued then is dropped. REQUIRES: the main thread.
  void run();

  void post(std::function<void()> work) override;
  void post_after(double seconds, std::function<void()> work) override;
  void run_and_wait(std::function<void()> work) override;
  bool is_main() const override;
  void terminate() override;

 private:
  using Due = std::pair<std::chrono::steady_clock::time_point, uint64_t>;

  void add(std::chrono::steady_clock::time_point due, std::function<void()> work);

  const std::thread::id main_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<Due, std::function<void()>> work_;
  uint64_t posted_ = 0;
  bool terminated_ = false;
};

}  // namespace tessavant::computer_use
