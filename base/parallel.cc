#include "base/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quom {

size_t parallel_threads(size_t count) {
  const size_t processors = std::max<size_t>(1, std::thread::hardware_concurrency());
  return std::max<size_t>(1, std::min({count, processors, kMostParallelThreads}));
}

void each_in_parallel(size_t count, FunctionRef<void(size_t)> job) {
  std::atomic<size_t> next{0};
  auto drain = [&] {
    for (size_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      job(i);
    }
  };
  std::vector<std::thread> helpers;
  const size_t threads = parallel_threads(count);
  helpers.reserve(threads - 1);
  for (size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(drain);
    } catch (const std::system_error&) {
      break;  // the threads already started and this one share the jobs
    }
  }
  drain();
  for (std::thread& helper : helpers) helper.join();
}

void each_in_order(size_t count, FunctionRef<void(size_t)> job, FunctionRef<bool(size_t)> then) {
  std::atomic<size_t> next{0};
  std::atomic<bool> stopped{false};
  std::mutex mutex;
  std::condition_variable ready;
  std::vector<char> done(count, 0);
  // Takes the next job, if any is left, and runs it unless the caller has stopped.
  auto run_next = [&]() -> bool {
    const size_t i = next.fetch_add(1, std::memory_order_relaxed);
    if (i >= count) return false;
    if (!stopped.load(std::memory_order_relaxed)) job(i);
    {
      std::lock_guard lock(mutex);
      done[i] = 1;
    }
    ready.notify_all();
    return true;
  };
  std::vector<std::thread> helpers;
  const size_t threads = parallel_threads(count);
  helpers.reserve(threads - 1);
  for (size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back([&] {
        while (!stopped.load(std::memory_order_relaxed) && run_next()) {
        }
      });
    } catch (const std::system_error&) {
      break;  // the threads already started and this one share the jobs
    }
  }
  for (size_t i = 0; i < count; ++i) {
    for (;;) {
      {
        std::unique_lock lock(mutex);
        if (done[i]) break;
      }
      if (!run_next()) {
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return done[i] != 0; });
        break;
      }
    }
    if (!then(i)) {
      stopped.store(true, std::memory_order_relaxed);
      break;
    }
  }
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace quom
