#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "quom-internal/sync/mutex.h"
#include "quom-internal/sync/rwlock.h"

namespace quom::sync {
namespace {
namespace poison_test_local {

// Runs `hold` inside a try block and swallows what it throws, as a caller that survives a
// failed holder would.
void fail_while(const std::function<void()>& hold) {
  try {
    hold();
  } catch (const std::runtime_error&) {
  }
}

// Destroyed while `depth` exceptions unwind, it checks the count at each depth, then throws and
// catches one more exception of its own inside the destructor.
struct CountsWhileUnwinding {
  int depth;
  std::vector<std::pair<int, int>>& seen;  // {ours, the library's}
  ~CountsWhileUnwinding() {
    seen.emplace_back(uncaught_exception_count(), std::uncaught_exceptions());
    if (depth >= 3) return;
    try {
      CountsWhileUnwinding inner{depth + 1, seen};
      throw std::runtime_error("nested");
    } catch (const std::runtime_error&) {
    }
    seen.emplace_back(uncaught_exception_count(), std::uncaught_exceptions());
  }
};

TEST(SyncPoison, ExceptionCountAgreesWithTheLibraryOnEveryThread) {
  using Seen = std::vector<std::pair<int, int>>;
  // A new thread's first count may come before any exception or in the middle of an unwinding.
  auto run = [](bool count_first) {
    Seen seen;
    if (count_first) seen.emplace_back(uncaught_exception_count(), std::uncaught_exceptions());
    fail_while([&] {
      CountsWhileUnwinding outer{1, seen};
      throw std::runtime_error("boom");
    });
    seen.emplace_back(uncaught_exception_count(), std::uncaught_exceptions());
    return seen;
  };
  Seen here = run(true);
  Seen first_while_unwinding;
  std::thread([&] { first_while_unwinding = run(false); }).join();
  for (const Seen* seen : {&here, &first_while_unwinding}) {
    ASSERT_GE(seen->size(), 6u);
    for (const auto& [ours, library] : *seen) EXPECT_EQ(ours, library);
    // The innermost destructor runs under three exceptions.
    EXPECT_EQ((*seen)[seen->size() - 4].second, 3);
  }
}

TEST(SyncMutex, GuardGivesTheValueAndUnlocks) {
  Mutex<std::string> text(std::string("a"));
  text.lock()->append("b");
  EXPECT_EQ(*text.lock(), "ab");
  EXPECT_FALSE(text.is_poisoned());
}

TEST(SyncMutex, GetMutReachesTheLockedValueWithoutLocking) {
  Mutex<int> m(3);
  m.get_mut() = 4;
  // The mutex stays free, and a later holder sees the write.
  EXPECT_TRUE(m.try_lock_result().has_value());
  EXPECT_EQ(*m.lock(), 4);
}

TEST(SyncMutex, TryLockSeesEveryHolderIncludingTheCaller) {
  Mutex<int> n(0);
  {
    MutexGuard<int> held = n.lock();
    EXPECT_FALSE(n.try_lock_result().has_value());
    std::thread other([&] { EXPECT_FALSE(n.try_lock_result().has_value()); });
    other.join();
  }
  EXPECT_TRUE(n.try_lock_result().has_value());
}

TEST(SyncMutex, ReleaseWithoutFailureDoesNotPoison) {
  Mutex<int> n(0);
  RwLock<int> rw(0);
  struct LocksInDestructor {
    Mutex<int>& n;
    RwLock<int>& rw;
    ~LocksInDestructor() {
      // Taken and released inside one unwinding: the holder did not fail while holding these.
      *n.lock() += 1;
      *rw.write() += 1;
      (void)*rw.read();
    }
  };
  fail_while([&] {
    LocksInDestructor cleanup{n, rw};
    throw std::runtime_error("boom");
  });
  EXPECT_FALSE(n.is_poisoned());
  EXPECT_FALSE(rw.is_poisoned());
  EXPECT_EQ(*n.lock(), 1);
  EXPECT_EQ(*rw.read(), 1);
}

TEST(SyncMutexDeathTest, FailingHolderPoisonsTheLock) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    std::string_view name;
    std::function<void()> fail_then_lock;
    std::string message;
  };
  const Case cases[] = {
      {"mutex",
       [] {
         Mutex<int> m(0);
         fail_while([&] {
           auto g = m.lock();
           throw std::runtime_error("boom");
         });
         (void)m.lock();
       },
       "poisoned mutex at "},
      {"rwlock write",
       [] {
         RwLock<int> rw(0);
         fail_while([&] {
           auto g = rw.write();
           throw std::runtime_error("boom");
         });
         (void)rw.read();
       },
       "poisoned rwlock at "},
      {"rwlock read",
       [] {
         RwLock<int> rw(0);
         fail_while([&] {
           auto g = rw.read();
           throw std::runtime_error("boom");
         });
         (void)rw.write();
       },
       "poisoned rwlock at "},
      {"get_mut",
       [] {
         Mutex<int> m(0);
         fail_while([&] {
           auto g = m.lock();
           throw std::runtime_error("boom");
         });
         (void)m.get_mut();
       },
       "poisoned mutex at "},
      {"expect_not_poisoned",
       [] {
         Mutex<int> m(0);
         fail_while([&] {
           auto g = m.lock();
           throw std::runtime_error("boom");
         });
         (void)expect_not_poisoned(m.lock_result(), "custom kind");
       },
       "poisoned custom kind at "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(c.fail_then_lock(), c.message);
  }
}

TEST(SyncMutex, LockResultReportsThePoisonInsteadOfStopping) {
  Mutex<int> m(7);
  fail_while([&] {
    auto g = m.lock();
    throw std::runtime_error("boom");
  });
  LockResult<MutexGuard<int>> attempt = m.lock_result();
  EXPECT_TRUE(attempt.poisoned);
  EXPECT_EQ(*attempt.guard, 7);
}

}  // namespace poison_test_local
}  // namespace
}  // namespace quom::sync
