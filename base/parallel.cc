#include "base/parallel.h"

#include <algorithm>
#include <atomic>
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

}  // namespace quom
