#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quom-internal/sync/mutex.h"
#include "quom-internal/sync/pairable_lock.h"

namespace quom::sync {
namespace {
namespace pairable_lock_test_local {

using namespace std::chrono_literals;

// Long enough that a thread which should wait has had every chance to get through.
constexpr auto kWaitObserved = 100ms;
constexpr auto kPrompt = 10s;

// Two locks in one word, each over a count that a second holder would break; threads take the
// first alone, the second alone, or both at once, more threads than cores, each holding its lock
// across a read, a yield now and then, and a write, so that waiters spin out and sleep on bits
// that other holders release.
TEST(PairableLock, SharedWordExcludesEachLockAndThePair) {
  Mutex<int64_t, PairableLock> first(0);
  Mutex<int64_t, PairableLock> second(0);
  second.share_lock_word_of(first);
  constexpr int kThreadsPerKind = 6;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreadsPerKind; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        auto guard = first.lock();
        const int64_t seen = *guard;
        if (i % 1000 == 0) std::this_thread::yield();
        *guard = seen + 1;
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        auto guard = second.lock();
        const int64_t seen = *guard;
        if (i % 1000 == 0) std::this_thread::yield();
        *guard = seen + 1;
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        auto both = lock_pair(first, second, kMutexKind);
        const int64_t a = both.first();
        const int64_t b = both.second();
        if (i % 1000 == 0) std::this_thread::yield();
        both.first() = a + 1;
        both.second() = b + 1;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(*first.lock(), int64_t{2} * kThreadsPerKind * kRounds);
  EXPECT_EQ(*second.lock(), int64_t{2} * kThreadsPerKind * kRounds);
}

// Whether the pair waits for a lock held alone, and whether the other lock of the word stays free
// meanwhile, for locks sharing a word and for locks that do not.
TEST(PairableLock, PairWaitsForEitherLockWhileTheOtherStaysFree) {
  for (const bool shared : {true, false}) {
    for (const bool hold_first : {true, false}) {
      SCOPED_TRACE(::testing::Message()
                   << "shared " << shared << ", holding the " << (hold_first ? "first" : "second"));
      Mutex<int, PairableLock> first(0);
      Mutex<int, PairableLock> second(0);
      if (shared) second.share_lock_word_of(first);
      Mutex<int, PairableLock>& held_lock = hold_first ? first : second;
      Mutex<int, PairableLock>& free_lock = hold_first ? second : first;
      std::optional<MutexGuard<int, PairableLock>> held(held_lock.lock());

      auto alone = std::async(std::launch::async, [&] {
        auto guard = free_lock.lock();
        *guard += 1;
      });
      EXPECT_EQ(alone.wait_for(kPrompt), std::future_status::ready);

      std::atomic<bool> got_pair = false;
      auto pair = std::async(std::launch::async, [&] {
        auto both = lock_pair(first, second, kMutexKind);
        got_pair = true;
        both.first() += 10;
        both.second() += 10;
      });
      std::this_thread::sleep_for(kWaitObserved);
      EXPECT_FALSE(got_pair);
      EXPECT_FALSE(held_lock.try_lock_result().has_value());
      held.reset();
      ASSERT_EQ(pair.wait_for(kPrompt), std::future_status::ready);
      EXPECT_TRUE(got_pair);
      EXPECT_EQ(*held_lock.lock(), 10);
      EXPECT_EQ(*free_lock.lock(), 11);
      // Both are free again, alone and together.
      EXPECT_TRUE(first.try_lock_result().has_value());
      { auto both = lock_pair(first, second, kMutexKind); }
      EXPECT_TRUE(second.try_lock_result().has_value());
    }
  }
}

TEST(PairableLock, TryLockSeesOnlyItsOwnBit) {
  PairableLock a;
  PairableLock b;
  b.share_word_of(a);
  ASSERT_TRUE(a.try_lock());
  EXPECT_FALSE(a.try_lock());
  ASSERT_TRUE(b.try_lock());
  EXPECT_FALSE(b.try_lock());
  a.unlock();
  std::thread other([&] {
    EXPECT_TRUE(a.try_lock());
    EXPECT_FALSE(b.try_lock());
    a.unlock();
  });
  other.join();
  b.unlock();
  PairableLock::lock_pair(a, b);
  EXPECT_FALSE(a.try_lock());
  EXPECT_FALSE(b.try_lock());
  PairableLock::unlock_pair(a, b);
  EXPECT_TRUE(b.try_lock());
  b.unlock();
}

// A pair guard released by an unwinding exception poisons both mutexes.
TEST(PairableLock, UnwindingPairGuardPoisonsBoth) {
  Mutex<int, PairableLock> first(0);
  Mutex<int, PairableLock> second(0);
  second.share_lock_word_of(first);
  try {
    auto both = lock_pair(first, second, kMutexKind);
    throw 1;
  } catch (int) {
  }
  EXPECT_TRUE(first.is_poisoned());
  EXPECT_TRUE(second.is_poisoned());
  EXPECT_TRUE(first.try_lock_result().has_value());
}

// Three locks in one word, as a document's transaction slot, op log and state: threads take each
// alone, the last two together and all three at once, each holding across a read, a yield now and
// then, and a write, so that a holder the word did not exclude shows as a lost count.
TEST(PairableLock, ThreeInOneWordExcludeAloneInPairsAndTogether) {
  Mutex<int64_t, PairableLock> slot(0);
  Mutex<int64_t, PairableLock> oplog(0);
  Mutex<int64_t, PairableLock> state(0);
  state.share_lock_word_of(oplog);
  slot.share_lock_word_of(oplog);
  constexpr int kThreadsPerKind = 3;
  constexpr int kRounds = 10000;
  const auto alone = [&](Mutex<int64_t, PairableLock>& m) {
    return [&m] {
      for (int i = 0; i < kRounds; ++i) {
        auto guard = m.lock();
        const int64_t seen = *guard;
        if (i % 1000 == 0) std::this_thread::yield();
        *guard = seen + 1;
      }
    };
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreadsPerKind; ++t) {
    threads.emplace_back(alone(slot));
    threads.emplace_back(alone(oplog));
    threads.emplace_back(alone(state));
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        auto both = lock_pair(oplog, state, kMutexKind);
        const int64_t a = both.first();
        const int64_t b = both.second();
        if (i % 1000 == 0) std::this_thread::yield();
        both.first() = a + 1;
        both.second() = b + 1;
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        auto all = lock_three(slot, oplog, state, kMutexKind);
        const int64_t a = all.first();
        const int64_t b = all.second();
        const int64_t c = all.third();
        if (i % 1000 == 0) std::this_thread::yield();
        all.first() = a + 1;
        all.second() = b + 1;
        all.third() = c + 1;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(*slot.lock(), int64_t{2} * kThreadsPerKind * kRounds);
  EXPECT_EQ(*oplog.lock(), int64_t{3} * kThreadsPerKind * kRounds);
  EXPECT_EQ(*state.lock(), int64_t{3} * kThreadsPerKind * kRounds);
}

// The three wait for whichever one is held alone, in one word or in three; once they hold, the
// first kept alone frees the other two and stays held itself.
TEST(PairableLock, ThreeWaitForAnyHeldLockAndTheFirstCanBeKept) {
  for (const bool shared : {true, false}) {
    for (int held_index = 0; held_index < 3; ++held_index) {
      SCOPED_TRACE(::testing::Message() << "shared " << shared << ", holding lock " << held_index);
      Mutex<int, PairableLock> locks[3] = {Mutex<int, PairableLock>(0), Mutex<int, PairableLock>(0),
                                           Mutex<int, PairableLock>(0)};
      if (shared) {
        locks[0].share_lock_word_of(locks[1]);
        locks[2].share_lock_word_of(locks[1]);
      }
      std::optional<MutexGuard<int, PairableLock>> held(locks[held_index].lock());
      std::atomic<bool> got_all = false;
      auto all = std::async(std::launch::async, [&] {
        auto three = lock_three(locks[0], locks[1], locks[2], kMutexKind);
        got_all = true;
        three.first() += 1;
        three.second() += 1;
        three.third() += 1;
        MutexGuard<int, PairableLock> first = three.keep_first();
        EXPECT_FALSE(locks[0].try_lock_result().has_value());
        EXPECT_EQ(*locks[1].lock(), 1);
        EXPECT_EQ(*locks[2].lock(), 1);
        { auto pair = lock_pair(locks[1], locks[2], kMutexKind); }
        EXPECT_EQ(*first, 1);
      });
      std::this_thread::sleep_for(kWaitObserved);
      EXPECT_FALSE(got_all);
      held.reset();
      ASSERT_EQ(all.wait_for(kPrompt), std::future_status::ready);
      EXPECT_TRUE(got_all);
      // All free again once the kept guard is gone.
      { auto three = lock_three(locks[0], locks[1], locks[2], kMutexKind); }
      EXPECT_EQ(*locks[0].lock(), 1);
    }
  }
}

// A three-lock guard released by an unwinding exception poisons all three; one kept to its first
// lock poisons only that one.
TEST(PairableLock, UnwindingThreeLockGuardPoisonsWhatItHolds) {
  for (const bool keep_first : {false, true}) {
    SCOPED_TRACE(keep_first ? "first kept" : "all three held");
    Mutex<int, PairableLock> first(0);
    Mutex<int, PairableLock> second(0);
    Mutex<int, PairableLock> third(0);
    first.share_lock_word_of(second);
    third.share_lock_word_of(second);
    try {
      auto all = lock_three(first, second, third, kMutexKind);
      if (keep_first) {
        MutexGuard<int, PairableLock> kept = all.keep_first();
        throw 1;
      }
      throw 1;
    } catch (int) {
    }
    EXPECT_TRUE(first.is_poisoned());
    EXPECT_EQ(second.is_poisoned(), !keep_first);
    EXPECT_EQ(third.is_poisoned(), !keep_first);
    EXPECT_TRUE(first.try_lock_result().has_value());
    EXPECT_TRUE(second.try_lock_result().has_value());
    EXPECT_TRUE(third.try_lock_result().has_value());
  }
}

// Four locks, as a document's slot, op log and state with its change store's lock: threads take
// the fourth alone, the three together, and all four at once (the fourth let go early in every
// other round, as a commit does when it needs more than a typed change's join), each holding
// across a read, a yield now and then, and a write. In one word or with the fourth apart, a
// holder the locks did not exclude shows as a lost count.
TEST(PairableLock, FourExcludeTheFourthAloneTheThreeAndAllFour) {
  for (const bool fourth_shares : {true, false}) {
    SCOPED_TRACE(fourth_shares ? "four in one word" : "the fourth in a word of its own");
    Mutex<int64_t, PairableLock> store(0);
    Mutex<int64_t, PairableLock> slot(0);
    Mutex<int64_t, PairableLock> oplog(0);
    Mutex<int64_t, PairableLock> state(0);
    Mutex<int64_t, PairableLock>& owner = fourth_shares ? store : oplog;
    if (fourth_shares) oplog.share_lock_word_of(store);
    state.share_lock_word_of(owner);
    slot.share_lock_word_of(owner);
    constexpr int kThreadsPerKind = 3;
    constexpr int kRounds = 10000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreadsPerKind; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
          auto guard = store.lock();
          const int64_t seen = *guard;
          if (i % 1000 == 0) std::this_thread::yield();
          *guard = seen + 1;
        }
      });
      threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
          auto three = lock_three(slot, oplog, state, kMutexKind);
          const int64_t a = three.first();
          const int64_t b = three.second();
          const int64_t c = three.third();
          if (i % 1000 == 0) std::this_thread::yield();
          three.first() = a + 1;
          three.second() = b + 1;
          three.third() = c + 1;
        }
      });
      threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
          auto all = lock_three_and(slot, oplog, state, store, kMutexKind);
          const int64_t d = *all.fourth();
          if (i % 1000 == 0) std::this_thread::yield();
          *all.fourth() = d + 1;
          if (i % 2 == 0) {
            all.release_fourth();
            EXPECT_EQ(all.fourth(), nullptr);
          }
          const int64_t a = all.first();
          const int64_t b = all.second();
          const int64_t c = all.third();
          all.first() = a + 1;
          all.second() = b + 1;
          all.third() = c + 1;
        }
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(*store.lock(), int64_t{2} * kThreadsPerKind * kRounds);
    EXPECT_EQ(*slot.lock(), int64_t{2} * kThreadsPerKind * kRounds);
    EXPECT_EQ(*oplog.lock(), int64_t{2} * kThreadsPerKind * kRounds);
    EXPECT_EQ(*state.lock(), int64_t{2} * kThreadsPerKind * kRounds);
  }
}

// What a guard of three and a fourth holds after each way of letting go, in one word or with the
// fourth apart: the fourth alone, the first kept, all at once; a relock takes the three only.
TEST(PairableLock, ThreeAndAFourthLetGoWhatEachStepSays) {
  enum class Step { kReleaseFourth, kKeepFirst, kKeepFirstAfterFourth, kRelease, kRelock };
  for (const bool fourth_shares : {true, false}) {
    for (const Step step : {Step::kReleaseFourth, Step::kKeepFirst, Step::kKeepFirstAfterFourth,
                            Step::kRelease, Step::kRelock}) {
      SCOPED_TRACE(::testing::Message()
                   << "fourth shares " << fourth_shares << ", step " << static_cast<int>(step));
      Mutex<int, PairableLock> fourth(0);
      Mutex<int, PairableLock> locks[3] = {Mutex<int, PairableLock>(0), Mutex<int, PairableLock>(0),
                                           Mutex<int, PairableLock>(0)};
      Mutex<int, PairableLock>& owner = fourth_shares ? fourth : locks[1];
      if (fourth_shares) locks[1].share_lock_word_of(fourth);
      locks[0].share_lock_word_of(owner);
      locks[2].share_lock_word_of(owner);
      // Which of the three, then the fourth, a thread other than the holder finds held.
      const auto held = [&] {
        std::vector<bool> out;
        std::async(std::launch::async, [&] {
          for (Mutex<int, PairableLock>* m : {&locks[0], &locks[1], &locks[2], &fourth}) {
            out.push_back(!m->try_lock_result().has_value());
          }
        }).wait();
        return out;
      };
      {
        auto all = lock_three_and(locks[0], locks[1], locks[2], fourth, kMutexKind);
        EXPECT_EQ(held(), (std::vector<bool>{true, true, true, true}));
        switch (step) {
          case Step::kReleaseFourth:
            all.release_fourth();
            all.release_fourth();  // once let go, nothing more
            EXPECT_EQ(held(), (std::vector<bool>{true, true, true, false}));
            break;
          case Step::kKeepFirst: {
            MutexGuard<int, PairableLock> first = all.keep_first();
            EXPECT_EQ(held(), (std::vector<bool>{true, false, false, false}));
            break;
          }
          case Step::kKeepFirstAfterFourth: {
            all.release_fourth();
            MutexGuard<int, PairableLock> first = all.keep_first();
            EXPECT_EQ(held(), (std::vector<bool>{true, false, false, false}));
            break;
          }
          case Step::kRelease:
            all.release();
            EXPECT_EQ(held(), (std::vector<bool>{false, false, false, false}));
            break;
          case Step::kRelock:
            all.release();
            all.relock(kMutexKind);
            EXPECT_EQ(all.fourth(), nullptr);
            EXPECT_EQ(held(), (std::vector<bool>{true, true, true, false}));
            break;
        }
      }
      // Every lock is free once the guard is gone, whatever it still held.
      EXPECT_EQ(held(), (std::vector<bool>{false, false, false, false}));
    }
  }
}

// A guard of three and a fourth released by an unwinding exception poisons what it still holds:
// the fourth only while it was held.
TEST(PairableLock, UnwindingThreeAndAFourthPoisonsWhatItHolds) {
  for (const bool fourth_let_go : {false, true}) {
    SCOPED_TRACE(fourth_let_go ? "fourth let go first" : "all four held");
    Mutex<int, PairableLock> fourth(0);
    Mutex<int, PairableLock> first(0);
    Mutex<int, PairableLock> second(0);
    Mutex<int, PairableLock> third(0);
    first.share_lock_word_of(fourth);
    second.share_lock_word_of(fourth);
    third.share_lock_word_of(fourth);
    try {
      auto all = lock_three_and(first, second, third, fourth, kMutexKind);
      if (fourth_let_go) all.release_fourth();
      throw 1;
    } catch (int) {
    }
    EXPECT_TRUE(first.is_poisoned());
    EXPECT_TRUE(second.is_poisoned());
    EXPECT_TRUE(third.is_poisoned());
    EXPECT_EQ(fourth.is_poisoned(), !fourth_let_go);
    EXPECT_TRUE(fourth.try_lock_result().has_value());
    EXPECT_TRUE(first.try_lock_result().has_value());
  }
}

}  // namespace pairable_lock_test_local
}  // namespace
}  // namespace quom::sync
