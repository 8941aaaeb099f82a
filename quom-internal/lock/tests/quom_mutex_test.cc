#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quom-internal/lock/quom_mutex.h"

namespace quom {
namespace {
namespace quom_mutex_test_local {

using namespace std::chrono_literals;

// Long enough that a thread which should wait has had every chance to get through.
constexpr auto kWaitObserved = 100ms;
// A generous bound for something that should not wait at all.
constexpr auto kPrompt = 10s;

// The four locks of one document.
struct DocLocks {
  QuomMutex<std::vector<int>> txn{QuomMutexKind::kTxn, {}};
  QuomMutex<std::vector<int>> oplog{QuomMutexKind::kOpLog, {}};
  QuomMutex<std::vector<int>> state{QuomMutexKind::kDocState, {}};
  QuomMutex<std::vector<int>> diff{QuomMutexKind::kDiffCalculator, {}};
};

TEST(QuomMutex, OwnerLocksTheSlotRepeatedlyDuringItsSection) {
  DocLocks doc;
  auto owner = std::async(std::launch::async, [&] {
    TxnExclusiveGuard section = doc.txn.lock_exclusive();
    for (int i = 0; i < 5; ++i) doc.txn.lock()->push_back(i);
    EXPECT_FALSE(doc.txn.gate().must_wait());
    return doc.txn.acquire()->size();
  });
  ASSERT_EQ(owner.wait_for(kPrompt), std::future_status::ready);
  EXPECT_EQ(owner.get(), 5u);
}

TEST(QuomMutex, OtherThreadGetsTheSlotOnlyAfterTheOuterGuardIsDropped) {
  DocLocks doc;
  std::optional<TxnExclusiveGuard> outer(doc.txn.lock_exclusive());
  std::optional<TxnExclusiveGuard> inner(doc.txn.lock_exclusive());
  EXPECT_TRUE(outer->is_outer());
  EXPECT_FALSE(inner->is_outer());
  EXPECT_EQ(doc.txn.gate().depth(), 2u);

  std::atomic<bool> got_slot = false;
  std::thread other([&] {
    EXPECT_TRUE(doc.txn.gate().must_wait());
    QuomMutexGuard<std::vector<int>> slot = doc.txn.lock();
    got_slot = true;
    slot->push_back(2);
  });
  std::this_thread::sleep_for(kWaitObserved);
  EXPECT_FALSE(got_slot);
  // The waiting thread holds no mutex: the owner still takes the slot.
  doc.txn.lock()->push_back(1);

  inner.reset();
  EXPECT_EQ(doc.txn.gate().depth(), 1u);
  std::this_thread::sleep_for(kWaitObserved);
  EXPECT_FALSE(got_slot) << "dropping the inner guard must keep the section open";

  outer.reset();
  other.join();
  EXPECT_TRUE(got_slot);
  EXPECT_EQ(doc.txn.gate().depth(), 0u);
  EXPECT_FALSE(doc.txn.gate().must_wait());
  EXPECT_EQ(*doc.txn.lock(), (std::vector<int>{1, 2}));
}

TEST(QuomMutex, OtherDocumentLocksDoNotWaitForTheSection) {
  DocLocks doc;
  TxnExclusiveGuard section = doc.txn.lock_exclusive();
  auto other = std::async(std::launch::async, [&] {
    doc.oplog.lock()->push_back(1);
    doc.state.lock()->push_back(1);
    doc.diff.acquire()->push_back(1);
  });
  EXPECT_EQ(other.wait_for(kPrompt), std::future_status::ready);
}

TEST(QuomMutex, SecondSectionWaitsForTheFirst) {
  DocLocks doc;
  std::optional<TxnExclusiveGuard> first(doc.txn.lock_exclusive());
  std::atomic<bool> opened = false;
  std::thread other([&] {
    TxnExclusiveGuard second = doc.txn.lock_exclusive();
    opened = true;
    EXPECT_TRUE(second.is_outer());
    EXPECT_EQ(doc.txn.gate().depth(), 1u);
  });
  std::this_thread::sleep_for(kWaitObserved);
  EXPECT_FALSE(opened);
  first.reset();
  other.join();
  EXPECT_TRUE(opened);
}

// The slot, op log and state of one document in one lock word, as a document makes them.
struct SharedWordLocks {
  std::shared_ptr<QuomMutex<std::vector<int>>> txn =
      std::make_shared<QuomMutex<std::vector<int>>>(QuomMutexKind::kTxn, std::vector<int>{});
  std::shared_ptr<QuomMutex<std::vector<int>>> oplog =
      std::make_shared<QuomMutex<std::vector<int>>>(QuomMutexKind::kOpLog, std::vector<int>{});
  std::shared_ptr<QuomMutex<std::vector<int>>> state =
      std::make_shared<QuomMutex<std::vector<int>>>(QuomMutexKind::kDocState, std::vector<int>{});
  SharedWordLocks() {
    state->share_lock_word_of(oplog);
    txn->share_lock_word_of(oplog);
  }
};

// Taking the slot with the op log and state waits at the slot's gate as taking the slot alone
// does, holding none of the three meanwhile; the section's owner does not wait.
TEST(QuomMutex, SlotTakenWithTheOpLogAndStateWaitsForAnotherThreadsSection) {
  SharedWordLocks doc;
  std::optional<TxnExclusiveGuard> section(doc.txn->lock_exclusive());
  {
    auto own = doc.txn->lock_with(*doc.oplog, *doc.state);
    own.first().push_back(1);
  }
  std::atomic<bool> got_all = false;
  std::thread other([&] {
    auto all = doc.txn->lock_with(*doc.oplog, *doc.state);
    got_all = true;
    all.first().push_back(2);
    all.second().push_back(2);
    all.third().push_back(2);
  });
  std::this_thread::sleep_for(kWaitObserved);
  EXPECT_FALSE(got_all);
  // The waiting thread holds none of them.
  {
    auto own = doc.txn->lock_with(*doc.oplog, *doc.state);
    own.second().push_back(1);
    own.third().push_back(1);
  }
  EXPECT_FALSE(doc.txn->is_locked());
  section.reset();
  other.join();
  EXPECT_TRUE(got_all);
  EXPECT_EQ(*doc.txn->lock(), (std::vector<int>{1, 2}));
  EXPECT_EQ(*doc.oplog->lock(), (std::vector<int>{1, 2}));
  EXPECT_EQ(*doc.state->lock(), (std::vector<int>{1, 2}));
}

// A guard that waited at the slot's gate holds all three once it is back, however it was built
// (returned by lock_with, or built in place in an optional), and frees all three at its end.
TEST(QuomMutex, ThreeTakenAfterWaitingAtTheGateAreHeldUntilTheGuardEnds) {
  using Trio = QuomMutexTrioGuard<std::vector<int>, std::vector<int>, std::vector<int>>;
  for (const bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "built in place" : "returned by lock_with");
    SharedWordLocks doc;
    std::optional<TxnExclusiveGuard> section(doc.txn->lock_exclusive());
    std::promise<void> got_all;
    std::promise<void> may_release;
    std::thread other([&] {
      std::optional<Trio> all;
      if (in_place) {
        all.emplace(*doc.txn, *doc.oplog, *doc.state);
      } else {
        all.emplace(doc.txn->lock_with(*doc.oplog, *doc.state));
      }
      all->second().push_back(2);
      got_all.set_value();
      may_release.get_future().wait();
    });
    std::this_thread::sleep_for(kWaitObserved);
    EXPECT_FALSE(doc.txn->is_locked());
    EXPECT_FALSE(doc.oplog->is_locked());
    section.reset();
    ASSERT_EQ(got_all.get_future().wait_for(kPrompt), std::future_status::ready);
    EXPECT_TRUE(doc.txn->is_locked());
    EXPECT_TRUE(doc.oplog->is_locked());
    EXPECT_TRUE(doc.state->is_locked());
    may_release.set_value();
    other.join();
    EXPECT_FALSE(doc.txn->is_locked());
    EXPECT_FALSE(doc.oplog->is_locked());
    EXPECT_FALSE(doc.state->is_locked());
    EXPECT_EQ(*doc.oplog->lock(), std::vector<int>{2});
  }
}

// keep_first leaves the slot held, as a guard of its own, and the op log and state free.
TEST(QuomMutex, SlotKeptFromTheThreeStaysHeldAndFreesTheOthers) {
  SharedWordLocks doc;
  auto all = doc.txn->lock_with(*doc.oplog, *doc.state);
  QuomMutexGuard<std::vector<int>> slot = all.keep_first();
  EXPECT_EQ(&slot.quom_mutex(), doc.txn.get());
  slot->push_back(1);
  auto other = std::async(std::launch::async, [&] {
    EXPECT_TRUE(doc.txn->is_locked());
    auto both = doc.oplog->lock_with(*doc.state);
    both.first().push_back(2);
  });
  ASSERT_EQ(other.wait_for(kPrompt), std::future_status::ready);
  { QuomMutexGuard<std::vector<int>> released = std::move(slot); }
  EXPECT_FALSE(doc.txn->is_locked());
  EXPECT_EQ(*doc.oplog->lock(), std::vector<int>{2});
}

TEST(QuomMutex, IsLockedWhileAnyThreadHoldsTheSlot) {
  DocLocks doc;
  EXPECT_FALSE(doc.txn.is_locked());
  {
    auto mine = doc.txn.lock();
    EXPECT_TRUE(doc.txn.is_locked());
  }
  EXPECT_FALSE(doc.txn.is_locked());

  std::promise<void> locked;
  std::promise<void> release;
  std::thread holder([&] {
    auto theirs = doc.txn.lock();
    locked.set_value();
    release.get_future().wait();
  });
  locked.get_future().wait();
  EXPECT_TRUE(doc.txn.is_locked());
  release.set_value();
  holder.join();
  EXPECT_FALSE(doc.txn.is_locked());
}

TEST(QuomMutex, IsLockedForAPoisonedSlot) {
  DocLocks doc;
  try {
    auto slot = doc.txn.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(doc.txn.is_locked());
}

TEST(QuomMutexDeathTest, FailedHolderOfTheOpLogPoisonsIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  DocLocks doc;
  try {
    auto oplog = doc.oplog.lock();
    oplog->push_back(1);
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_DEATH((void)doc.oplog.lock(), "poisoned QuomMutex at ");
  EXPECT_DEATH((void)doc.oplog.acquire(), "poisoned QuomMutex at ");
  // The other locks are untouched.
  EXPECT_TRUE(doc.state.lock()->empty());
}

TEST(QuomMutexDeathTest, ExclusiveSectionIsForTheSlotOnly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  DocLocks doc;
  EXPECT_DEATH((void)doc.oplog.lock_exclusive(),
               "lock_exclusive on a lock that is not the txn slot");
}

}  // namespace quom_mutex_test_local
}  // namespace
}  // namespace quom
