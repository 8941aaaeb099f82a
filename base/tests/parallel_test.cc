#include <algorithm>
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

// Each result is taken on the calling thread in index order, after its job, every job run once;
// a `then` that stops ends the calls, each job still run at most once.
TEST(EachInOrder, TakesResultsInOrderAndStops) {
  struct Case {
    size_t count;
    size_t stop_at;  // the `then` that returns false; count for none
  };
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{5, 5}, Case{300, 300}, Case{300, 0},
                       Case{300, 7}, Case{4, 3}}) {
    SCOPED_TRACE(::testing::Message() << c.count << " jobs, stopping at " << c.stop_at);
    std::vector<std::atomic<int>> runs(c.count);
    std::vector<size_t> taken;
    const std::thread::id caller = std::this_thread::get_id();
    bool in_order = true;
    each_in_order(
        c.count, [&](size_t i) { runs[i].fetch_add(1); },
        [&](size_t i) {
          in_order = in_order && std::this_thread::get_id() == caller && runs[i].load() == 1;
          taken.push_back(i);
          return i != c.stop_at;
        });
    EXPECT_TRUE(in_order);
    const size_t last = std::min(c.stop_at + 1, c.count);
    ASSERT_EQ(taken.size(), last);
    for (size_t i = 0; i < last; ++i) EXPECT_EQ(taken[i], i);
    size_t ran = 0;
    for (const std::atomic<int>& r : runs) {
      EXPECT_LE(r.load(), 1);
      ran += static_cast<size_t>(r.load());
    }
    if (c.stop_at >= c.count) {
      EXPECT_EQ(ran, c.count);
    }
  }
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
