#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/parallel.h"

namespace quom {
namespace {
namespace parallel_test_local {

TEST(EachInParallel, RunsEveryJobOnceAndReturnsAfterAll) {
  for (const size_t count : {0u, 1u, 2u, 3u, 17u, 1000u}) {
    SCOPED_TRACE(count);
    std::vector<int> runs(count, 0);
    std::mutex mu;
    std::set<std::thread::id> threads;
    each_in_parallel(count, [&](size_t i) {
      ++runs[i];
      std::lock_guard lock(mu);
      threads.insert(std::this_thread::get_id());
    });
    EXPECT_EQ(runs, std::vector<int>(count, 1));
    EXPECT_LE(threads.size(), parallel_threads(count));
  }
}

TEST(EachInParallel, JobsOverlapWhenThereAreProcessors) {
  if (parallel_threads(2) < 2) GTEST_SKIP() << "one processor";
  // Each of two jobs waits for the other to start: run one after the other, the first would
  // give up waiting, and the second would find the first had not seen it.
  std::atomic<int> started{0};
  std::atomic<int> saw_both{0};
  each_in_parallel(2, [&](size_t) {
    started.fetch_add(1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (started.load() < 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    if (started.load() == 2) saw_both.fetch_add(1);
  });
  EXPECT_EQ(saw_both.load(), 2);
}

TEST(ParallelThreads, StaysWithinTheJobsAndTheCap) {
  EXPECT_EQ(parallel_threads(0), 1u);
  EXPECT_EQ(parallel_threads(1), 1u);
  EXPECT_LE(parallel_threads(1000), kMostParallelThreads);
  EXPECT_GE(parallel_threads(1000), 1u);
}

}  // namespace parallel_test_local
}  // namespace
}  // namespace quom
