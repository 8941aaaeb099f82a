// ManualQueue: a main queue whose main thread is the test's. Work runs only when the test says so,
// by advance() or run_until(), so that timings are exact and no thread runs behind the test.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "main/platform/main_queue.h"
#include "main/tests/fake_clock.h"

namespace tessavant::computer_use::testing {

class ManualQueue final : public MainQueue {
 public:
  // The calling thread is the main thread. A clock, when given, is moved on by advance() too.
  explicit ManualQueue(FakeClock* clock = nullptr);

  void post(std::function<void()> work) override;
  void post_after(double seconds, std::function<void()> work) override;
  // From another thread: waits until the test thread runs the work in advance() or run_until().
  void run_and_wait(std::function<void()> work) override;
  bool is_main() const override;
  void terminate() override;

  // Runs every piece of work due within the next `seconds`, in order of due time and then of
  // posting, work posted meanwhile included; time then stands at the end of the span.
  // REQUIRES: the main thread.
  void advance(double seconds);
  // Runs work due now as it arrives from any thread until `done()` holds, checked after each piece
  // and at least every millisecond. REQUIRES: the main thread.
  void run_until(const std::function<bool()>& done);

  double now() const;
  bool terminated() const;

 private:
  using Due = std::pair<int64_t, uint64_t>;  // microseconds, posting order

  // Takes the first piece of work due by `until`, moving time to its due time.
  std::function<void()> take_due(int64_t until);

  const std::thread::id main_;
  FakeClock* const clock_;
  mutable std::mutex mutex_;
  std::condition_variable posted_;
  std::map<Due, std::function<void()>> work_;
  int64_t now_ = 0;
  uint64_t count_ = 0;
  bool terminated_ = false;
};

}  // namespace tessavant::computer_use::testing
