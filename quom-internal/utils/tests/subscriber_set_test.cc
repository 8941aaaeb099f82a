#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/result_matchers.h"
#include "quom-internal/sync/mutex.h"
#include "quom-internal/utils/subscriber_set.h"

namespace quom {
namespace {
namespace subscriber_set_test_local {

using ::quom::testing::IsErr;
using ::quom::testing::IsOk;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

using Callback = std::function<bool(const std::string&)>;
using Events = SubscriberSetWithQueue<int, Callback, std::string>;
using Plain = SubscriberSet<int, std::function<bool()>>;

// What the callbacks saw, from any thread.
class Log {
 public:
  void add(std::string entry) { entries_.lock()->push_back(std::move(entry)); }
  std::vector<std::string> take() { return std::exchange(*entries_.lock(), {}); }

 private:
  sync::Mutex<std::vector<std::string>> entries_;
};

Subscription subscribe(Events& set, int key, Callback callback) {
  NewSubscription added = set.insert(key, std::move(callback));
  added.activate();
  return std::move(added.subscription);
}

// A callback that logs "<name>:<event>" and keeps itself.
Callback logging(Log& log, std::string name) {
  return [&log, name](const std::string& event) {
    log.add(name + ":" + event);
    return true;
  };
}

TEST(SubscriberSet, EmitWithoutSubscribersCallsNothing) {
  Events set;
  Log log;
  set.emit(1, "e");
  Subscription other = subscribe(set, 2, logging(log, "a"));
  set.emit(1, "e");
  EXPECT_THAT(set.subscriber_set().retain(1, [](Callback&) { return true; }), IsOk());
  EXPECT_THAT(log.take(), IsEmpty());
}

TEST(SubscriberSet, CallsActiveSubscribersInSubscriptionOrder) {
  Events set;
  Log log;
  Subscription a = subscribe(set, 1, logging(log, "a"));
  NewSubscription b = set.insert(1, logging(log, "b"));
  Subscription c = subscribe(set, 1, logging(log, "c"));
  set.emit(1, "x");
  EXPECT_THAT(log.take(), ElementsAre("a:x", "c:x")) << "b is not activated yet";
  b.activate();
  set.emit(1, "y");
  EXPECT_THAT(log.take(), ElementsAre("a:y", "b:y", "c:y"));
}

TEST(SubscriberSet, FalseAnswerDropsTheSubscriber) {
  Events set;
  Log log;
  Subscription once = subscribe(set, 1, [&](const std::string& e) {
    log.add("once:" + e);
    return false;
  });
  Subscription kept = subscribe(set, 1, logging(log, "kept"));
  set.emit(1, "1");
  set.emit(1, "2");
  EXPECT_THAT(log.take(), ElementsAre("once:1", "kept:1", "kept:2"));
  once = Subscription();  // its subscriber is gone: nothing happens
  set.emit(1, "3");
  EXPECT_THAT(log.take(), ElementsAre("kept:3"));
}

TEST(SubscriberSet, DroppingTheSubscriptionUnsubscribes) {
  Events set;
  Log log;
  std::optional<Subscription> a(subscribe(set, 1, logging(log, "a")));
  Subscription b = subscribe(set, 1, logging(log, "b"));
  a.reset();
  set.emit(1, "x");
  EXPECT_THAT(log.take(), ElementsAre("b:x"));
}

TEST(SubscriberSet, SubscriberAddedDuringThePassIsCalledFromTheNextPass) {
  Events set;
  Log log;
  std::vector<Subscription> added;
  Subscription adder = subscribe(set, 1, [&](const std::string& e) {
    log.add("adder:" + e);
    if (added.empty()) added.push_back(subscribe(set, 1, logging(log, "late")));
    return true;
  });
  set.emit(1, "1");
  EXPECT_THAT(log.take(), ElementsAre("adder:1"));
  set.emit(1, "2");
  EXPECT_THAT(log.take(), ElementsAre("adder:2", "late:2"));
}

TEST(SubscriberSet, UnsubscribingDuringThePassTakesEffectAfterIt) {
  Events set;
  Log log;
  std::optional<Subscription> victim;
  std::optional<Subscription> self;
  Subscription dropper = subscribe(set, 1, [&](const std::string& e) {
    log.add("dropper:" + e);
    victim.reset();
    self.reset();
    return true;
  });
  victim = subscribe(set, 1, logging(log, "victim"));
  self = subscribe(set, 1, logging(log, "self"));
  set.emit(1, "1");
  // Present when the pass began, so still called in it.
  EXPECT_THAT(log.take(), ElementsAre("dropper:1", "victim:1", "self:1"));
  set.emit(1, "2");
  EXPECT_THAT(log.take(), ElementsAre("dropper:2"));
}

TEST(SubscriberSet, SubscriptionOutlivingItsSetDoesNothing) {
  Log log;
  Subscription survivor;
  {
    Events set;
    survivor = subscribe(set, 1, logging(log, "a"));
  }
  survivor = Subscription();
  EXPECT_THAT(log.take(), IsEmpty());
}

TEST(SubscriberSet, EmitFromACallbackIsDeliveredAfterThePass) {
  Events set;
  Log log;
  Subscription first = subscribe(set, 1, [&](const std::string& e) {
    log.add("first:" + e);
    if (e == "outer") {
      set.emit(1, "q1");
      set.emit(1, "q2");
      log.add("queued");
    }
    return true;
  });
  Subscription second = subscribe(set, 1, logging(log, "second"));
  set.emit(1, "outer");
  // Of several events queued in one pass, the last queued is delivered first.
  EXPECT_THAT(log.take(), ElementsAre("first:outer", "queued", "second:outer", "first:q2",
                                      "second:q2", "first:q1", "second:q1"));
}

TEST(SubscriberSet, RetainFromACallbackIsARecursiveCall) {
  Plain set;
  std::optional<Result<void, SubscriptionError>> inner;
  bool recursive_inside = false;
  NewSubscription added = set.insert(1, [&] {
    recursive_inside = set.is_recursive_calling(1);
    inner = set.retain(1, [](std::function<bool()>&) { return true; });
    return true;
  });
  added.activate();
  EXPECT_THAT(set.retain(1, [](std::function<bool()>& f) { return f(); }), IsOk());
  ASSERT_TRUE(inner.has_value());
  EXPECT_THAT(*inner, IsErr(SubscriptionError::kCannotEmitEventDueToRecursiveCall));
  EXPECT_TRUE(recursive_inside);
  EXPECT_FALSE(set.is_recursive_calling(1));
  EXPECT_EQ(::testing::PrintToString(SubscriptionError::kCannotEmitEventDueToRecursiveCall),
            "CannotEmitEventDueToRecursiveCall");
}

// probe answers under one lock what is_recursive_calling tells for its key and contains_key for
// every other key: with no keys, an inactive subscriber, two keys, inside a pass and after a
// key's last subscription is dropped.
TEST(SubscriberSet, ProbeAgreesWithTheSingleKeyQueries) {
  Plain set;
  const auto expect_agrees = [&set](const std::string& when) {
    for (int key = 0; key < 4; ++key) {
      const Plain::Probe probe = set.probe(key);
      bool others = false;
      for (int other = 0; other < 4; ++other) others |= other != key && set.contains_key(other);
      EXPECT_EQ(probe.recursive, set.is_recursive_calling(key)) << when << ", key " << key;
      EXPECT_EQ(probe.others, others) << when << ", key " << key;
    }
  };
  expect_agrees("no keys");
  bool recursive_inside = false;
  NewSubscription one = set.insert(1, [&] {
    expect_agrees("inside the pass of key 1");
    recursive_inside = set.probe(1).recursive;
    return true;
  });
  expect_agrees("an inactive subscriber");
  one.activate();
  std::optional<NewSubscription> three(set.insert(3, [] { return true; }));
  three->activate();
  expect_agrees("two keys");
  EXPECT_TRUE(set.probe(1).others);
  EXPECT_THAT(set.retain(1, [](std::function<bool()>& f) { return f(); }), IsOk());
  EXPECT_TRUE(recursive_inside);
  three.reset();
  expect_agrees("key 3 dropped");
  EXPECT_FALSE(set.probe(1).others);
  EXPECT_TRUE(set.probe(3).others);
}

TEST(SubscriberSet, SecondThreadWaitsForTheKeyWhileOtherKeysProceed) {
  Events set;
  Log log;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  Subscription blocker = subscribe(set, 1, [&](const std::string& e) {
    log.add("key1:" + e);
    if (e == "a") {
      entered.set_value();
      released.wait();
    }
    return true;
  });
  Subscription other_key = subscribe(set, 2, logging(log, "key2"));

  std::thread first([&] { set.emit(1, "a"); });
  entered.get_future().wait();
  std::thread second([&] { set.emit(1, "b"); });
  auto other = std::async(std::launch::async, [&] { set.emit(2, "c"); });
  EXPECT_EQ(other.wait_for(10s), std::future_status::ready);
  std::this_thread::sleep_for(50ms);
  EXPECT_THAT(log.take(), ElementsAre("key1:a", "key2:c"));
  release.set_value();
  first.join();
  second.join();
  EXPECT_THAT(log.take(), ElementsAre("key1:b"));
}

TEST(SubscriberSet, FailingCallbackDoesNotStopThePassAndReachesTheEmitter) {
  Events set;
  Log log;
  Subscription bad1 = subscribe(set, 1, [&](const std::string& e) -> bool {
    log.add("bad1:" + e);
    throw std::runtime_error("first failure");
  });
  Subscription good = subscribe(set, 1, logging(log, "good"));
  Subscription bad2 = subscribe(set, 1, [&](const std::string& e) -> bool {
    log.add("bad2:" + e);
    throw std::runtime_error("second failure");
  });
  try {
    set.emit(1, "x");
    ADD_FAILURE() << "the failure did not reach the emitter";
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ(failure.what(), "first failure");
  }
  EXPECT_THAT(log.take(), ElementsAre("bad1:x", "good:x", "bad2:x"));
  EXPECT_FALSE(set.subscriber_set().is_recursive_calling(1));
  // The set is usable, and the failing subscribers stayed.
  bad1 = Subscription();
  bad2 = Subscription();
  set.emit(1, "y");
  EXPECT_THAT(log.take(), ElementsAre("good:y"));
}

TEST(SubscriberSet, FailedPassLeavesQueuedEventsForTheNextEmit) {
  Events set;
  Log log;
  Subscription raiser = subscribe(set, 1, [&](const std::string& e) {
    log.add("raiser:" + e);
    if (e == "x") {
      set.emit(1, "queued");
      throw std::runtime_error("failed");
    }
    return true;
  });
  EXPECT_THROW(set.emit(1, "x"), std::runtime_error);
  EXPECT_THAT(log.take(), ElementsAre("raiser:x"));
  set.emit(1, "y");
  EXPECT_THAT(log.take(), ElementsAre("raiser:y", "raiser:queued"));
}

TEST(SubscriberSet, WeakHandleDoesNotKeepTheSetAlive) {
  Log log;
  WeakSubscriberSetWithQueue<int, Callback, std::string> weak;
  {
    Events set;
    weak = set.downgrade();
    Subscription a = subscribe(set, 1, logging(log, "a"));
    std::optional<Events> strong = weak.upgrade();
    ASSERT_TRUE(strong.has_value());
    strong->emit(1, "x");
  }
  EXPECT_FALSE(weak.upgrade().has_value());
  EXPECT_THAT(log.take(), ElementsAre("a:x"));
}

}  // namespace subscriber_set_test_local
}  // namespace
}  // namespace quom
