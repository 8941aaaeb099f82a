#include "quom-internal/utils/subscription.h"

namespace quom {

std::ostream& operator<<(std::ostream& out, SubscriptionError error) {
  switch (error) {
    case SubscriptionError::kCannotEmitEventDueToRecursiveCall:
      return out << "CannotEmitEventDueToRecursiveCall";
  }
  return out;
}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    unsubscribe();
    slot_ = std::move(other.slot_);
  }
  return *this;
}

void Subscription::unsubscribe() {
  std::shared_ptr<UnsubscribeSlot> slot = slot_.lock();
  slot_.reset();
  if (!slot) return;
  std::optional<std::function<void()>> action = std::exchange(*slot->lock(), std::nullopt);
  if (action && *action) (*action)();
}

InnerSubscription::~InnerSubscription() {
  if (!slot_) return;
  // Discarded outside the slot's lock: the action's captures are released with it.
  std::optional<std::function<void()>> discarded = std::exchange(*slot_->lock(), std::nullopt);
}

}  // namespace quom
