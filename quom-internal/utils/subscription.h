// Subscription handles: what SubscriberSet::insert hands to a subscriber's owner (see
// subscriber_set.h). Destroying the Subscription unsubscribes, once; the Activation makes the new
// subscriber callable.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <utility>

#include "quom-internal/sync/mutex.h"

namespace quom {

// The refusal of SubscriberSet::retain: the calling thread is already emitting for the key.
enum class SubscriptionError {
  kCannotEmitEventDueToRecursiveCall,
};

// Its debug text: "CannotEmitEventDueToRecursiveCall".
std::ostream& operator<<(std::ostream& out, SubscriptionError error);

// The one-shot action that removes a subscriber from its set.
using UnsubscribeSlot = sync::Mutex<std::optional<std::function<void()>>>;

// The owner's handle of a subscription: destroying it unsubscribes, once. It refers to the slot
// weakly, so it neither keeps the set alive nor fails once the set or the subscriber is gone.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::weak_ptr<UnsubscribeSlot> slot) : slot_(std::move(slot)) {}
  Subscription(Subscription&& other) noexcept = default;
  Subscription& operator=(Subscription&& other) noexcept;
  ~Subscription() { unsubscribe(); }

 private:
  void unsubscribe();

  std::weak_ptr<UnsubscribeSlot> slot_;
};

// The subscriber's share of the slot: when the subscriber is released, its pending unsubscribe
// action is discarded without running.
class InnerSubscription {
 public:
  explicit InnerSubscription(std::shared_ptr<UnsubscribeSlot> slot) : slot_(std::move(slot)) {}
  InnerSubscription(InnerSubscription&& other) noexcept = default;
  InnerSubscription& operator=(InnerSubscription&&) = delete;
  ~InnerSubscription();

 private:
  std::shared_ptr<UnsubscribeSlot> slot_;
};

// The activation step returned by insert; the subscriber is called only once it ran.
class Activation {
 public:
  explicit Activation(std::shared_ptr<std::atomic<bool>> active) : active_(std::move(active)) {}
  void operator()() const { active_->store(true, std::memory_order_release); }

 private:
  std::shared_ptr<std::atomic<bool>> active_;
};

struct NewSubscription {
  Subscription subscription;
  Activation activate;
};

}  // namespace quom
