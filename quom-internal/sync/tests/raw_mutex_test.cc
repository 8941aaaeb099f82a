#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quom-internal/sync/mutex.h"
#include "quom-internal/sync/raw_mutex.h"

namespace quom::sync {
namespace {
namespace raw_mutex_test_local {

// Threads far more than cores, each holding the lock across a read-modify-write that a second
// holder would break, and long enough that waiters spin out and sleep.
TEST(RawMutex, ExcludesAndWakesEveryWaiter) {
  constexpr int kThreads = 16;
  constexpr int kRounds = 20000;
  Mutex<std::vector<int64_t>> shared(std::vector<int64_t>{0, 0});
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        auto guard = shared.lock();
        const int64_t seen = (*guard)[0];
        if (i % 1000 == 0) std::this_thread::yield();
        (*guard)[0] = seen + 1;
        (*guard)[1] += 2;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  auto guard = shared.lock();
  EXPECT_EQ((*guard)[0], int64_t{kThreads} * kRounds);
  EXPECT_EQ((*guard)[1], int64_t{2} * kThreads * kRounds);
}

TEST(RawMutex, TryLockFailsWhileAnyThreadHoldsIt) {
  RawMutex m;
  ASSERT_TRUE(m.try_lock());
  EXPECT_FALSE(m.try_lock());
  std::thread other([&] { EXPECT_FALSE(m.try_lock()); });
  other.join();
  m.unlock();
  std::thread later([&] {
    EXPECT_TRUE(m.try_lock());
    m.unlock();
  });
  later.join();
  m.lock();
  m.unlock();
}

}  // namespace raw_mutex_test_local
}  // namespace
}  // namespace quom::sync
