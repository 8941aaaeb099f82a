#include "base/parallel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

namespace quom {

size_t parallel_threads(size_t count) {
  // Asked once: the count is read from a file of the system's on every call.
  static const size_t processors = std::max<size_t>(1, std::thread::hardware_concurrency());
  return std::max<size_t>(1, std::min({count, processors, kMostParallelThreads}));
}

// For the first milliseconds the wait gives the processor away rather than sleeping: a thread
// put to sleep and woken takes a good part of a millisecond to run again on a machine whose idle
// processors halt. A longer wait sleeps in short steps, so that a large job does not keep a
// processor busy with waiting.
void wait_until(FunctionRef<bool()> done) {
  const auto spin_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() < spin_until) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
}

namespace {

// Up to `threads` - 1 threads besides the caller, each running body() once: as many as the
// system starts. `body` must outlive join(), which waits for them as wait_until does and then
// joins them.
class Helpers {
 public:
  Helpers(size_t threads, FunctionRef<void()> body) : body_(body) {
    threads_.reserve(threads - 1);
    for (size_t t = 1; t < threads; ++t) {
      try {
        threads_.emplace_back([this] {
          body_();
          finished_.fetch_add(1, std::memory_order_release);
        });
      } catch (const std::system_error&) {
        break;  // the threads already started and the caller share the jobs
      }
    }
  }
  Helpers(const Helpers&) = delete;
  Helpers& operator=(const Helpers&) = delete;

  void join() {
    wait_until([&] { return finished_.load(std::memory_order_acquire) == threads_.size(); });
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  FunctionRef<void()> body_;
  std::atomic<size_t> finished_{0};
  std::vector<std::thread> threads_;
};

}  // namespace

void each_in_parallel(size_t count, FunctionRef<void(size_t)> job) {
  std::atomic<size_t> next{0};
  auto drain = [&] {
    for (size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      job(i);
    }
  };
  Helpers helpers(parallel_threads(count), drain);
  drain();
  helpers.join();
}

void each_in_order(size_t count, FunctionRef<void(size_t)> job, FunctionRef<bool(size_t)> then) {
  std::atomic<size_t> next{0};
  std::atomic<bool> stopped{false};
  std::vector<std::atomic<bool>> done(count);
  // Takes the next job, if any is left, and runs it unless the caller has stopped.
  auto run_next = [&]() -> bool {
    const size_t i = next.fetch_add(1, std::memory_order_relaxed);
    if (i >= count) return false;
    if (!stopped.load(std::memory_order_relaxed)) job(i);
    done[i].store(true, std::memory_order_release);
    return true;
  };
  auto help = [&] {
    while (!stopped.load(std::memory_order_relaxed) && run_next()) {
    }
  };
  Helpers helpers(parallel_threads(count), help);
  for (size_t i = 0; i < count; ++i) {
    // Jobs left run here while the next result is not ready; past them, its job is running.
    while (!done[i].load(std::memory_order_acquire) && run_next()) {
    }
    wait_until([&] { return done[i].load(std::memory_order_acquire); });
    if (!then(i)) {
      stopped.store(true, std::memory_order_relaxed);
      break;
    }
  }
  helpers.join();
}

}  // namespace quom
