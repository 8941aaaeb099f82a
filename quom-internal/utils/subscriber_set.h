// Subscriber sets: callbacks registered under keys and called when something happens for a key.
//
//   SubscriberSetWithQueue<std::monostate, std::function<bool(const Event&)>, Event> peers;
//   auto [subscription, activate] = peers.insert({}, [](const Event& e) { return true; });
//   activate();                   // called only from now on
//   peers.emit({}, event);        // runs every active callback; false drops the subscriber
//   // destroying `subscription` unsubscribes
//
// Callbacks run with no lock of the set held, so they may subscribe, unsubscribe and emit. One
// pass per key runs at a time: another thread emitting for the key polls every 10 ms until the
// key is idle; the emitting thread itself gets CannotEmitEventDueToRecursiveCall from `retain`,
// and its `emit`s are queued and delivered by the outer `emit` after the pass. Changes to a key
// being emitted take effect when its pass ends. A callback that throws does not stop the pass:
// the first exception of the pass is rethrown to the emitter once the set is restored.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "quom-internal/sync/mutex.h"
#include "quom-internal/utils/subscription.h"

namespace quom {

// How long a thread that wants to emit for a key another thread is emitting sleeps per try.
inline constexpr std::chrono::milliseconds kEmitRetryInterval{10};

template <class F>
struct Subscriber {
  std::shared_ptr<std::atomic<bool>> active;
  F callback;
  InnerSubscription unsubscribe;
};

template <class K, class F>
struct SubscriberSetState {
  using Subscribers = std::map<uint64_t, Subscriber<F>>;
  // Per key: the idle subscribers in id order, or the thread emitting for the key.
  std::map<K, std::variant<Subscribers, std::thread::id>> subscribers;
  std::map<K, Subscribers> pending_inserts;
  std::set<std::pair<K, uint64_t>> pending_drops;
  uint64_t next_subscriber_id = 0;
};

template <class K, class F, class E>
class SubscriberSetWithQueue;
template <class K, class F, class E>
class WeakSubscriberSetWithQueue;

// A shared handle: copies refer to the same set, and const handles may use it.
template <class K, class F>
class SubscriberSet {
 public:
  SubscriberSet() : inner_(std::make_shared<sync::Mutex<State>>()) {}

  // Registers an inactive subscriber; run the returned activation to make it callable.
  NewSubscription insert(K key, F callback) const;

  // One emission pass for `key`: calls `visit(callback)` for each active subscriber in
  // subscription order; a false answer removes the subscriber. Waits while another thread emits
  // for the key. Rethrows the first exception a call raised, after the pass completed.
  template <class Visit>
  Result<void, SubscriptionError> retain(const K& key, Visit&& visit) const;

  // True when the calling thread is emitting for `key`.
  bool is_recursive_calling(const K& key) const;

  // True when `key` has a subscriber, or a thread is emitting for it.
  bool contains_key(const K& key) const;

  // What one lock of the set tells about `key` and the keys beside it.
  struct Probe {
    bool recursive = false;  // the calling thread is emitting for `key`
    bool others = false;     // contains_key is true for some key other than `key`
  };
  Probe probe(const K& key) const;

 private:
  using State = SubscriberSetState<K, F>;
  using Subscribers = typename State::Subscribers;
  template <class, class, class>
  friend class SubscriberSetWithQueue;
  template <class, class, class>
  friend class WeakSubscriberSetWithQueue;

  enum class PassStart { kAbsent, kRecursive, kBusy, kTaken };
  struct Begun {
    PassStart start;
    Subscribers taken;
  };

  explicit SubscriberSet(std::shared_ptr<sync::Mutex<State>> inner) : inner_(std::move(inner)) {}

  // Takes the key's idle subscribers out and marks the calling thread as its emitter.
  Begun begin_pass(const K& key) const;
  // Calls the taken subscribers, puts them back and returns the first failure of the pass.
  template <class Visit>
  std::exception_ptr run_pass(const K& key, Subscribers taken, Visit& visit) const;
  // Puts the taken subscribers back with the pending inserts and drops applied; what the drops
  // remove is moved into `removed`, for the caller to release with no lock held.
  void end_pass(const K& key, Subscribers taken, Subscribers& removed) const;

  static void unsubscribe(const std::weak_ptr<sync::Mutex<State>>& set, const K& key, uint64_t id);

  std::shared_ptr<sync::Mutex<State>> inner_;
};

// A subscriber set whose callbacks answer events, with a queue for events raised by its own
// callbacks while their key is being emitted. A shared handle.
template <class K, class F, class E>
class SubscriberSetWithQueue {
 public:
  SubscriberSetWithQueue() : queue_(std::make_shared<sync::Mutex<Queue>>()) {}

  NewSubscription insert(K key, F callback) {
    return subscriber_set_.insert(std::move(key), std::move(callback));
  }
  const SubscriberSet<K, F>& subscriber_set() const { return subscriber_set_; }

  // Delivers `event` to the key's active subscribers (a false answer drops one), then delivers
  // the events their callbacks raised for the key meanwhile, the last raised first. An event for
  // a key without subscribers is dropped. Rethrows a callback's exception after its pass; the
  // events not yet delivered are then dropped, those queued for the key stay queued.
  void emit(const K& key, E event);

  WeakSubscriberSetWithQueue<K, F, E> downgrade() const;

 private:
  using Queue = std::map<K, std::vector<E>>;
  friend class WeakSubscriberSetWithQueue<K, F, E>;

  SubscriberSetWithQueue(SubscriberSet<K, F> set, std::shared_ptr<sync::Mutex<Queue>> queue)
      : subscriber_set_(std::move(set)), queue_(std::move(queue)) {}

  SubscriberSet<K, F> subscriber_set_;
  std::shared_ptr<sync::Mutex<Queue>> queue_;
};

// Refers to a SubscriberSetWithQueue without keeping it alive.
template <class K, class F, class E>
class WeakSubscriberSetWithQueue {
 public:
  WeakSubscriberSetWithQueue() = default;

  std::optional<SubscriberSetWithQueue<K, F, E>> upgrade() const {
    auto inner = inner_.lock();
    auto queue = queue_.lock();
    if (!inner || !queue) return std::nullopt;
    return SubscriberSetWithQueue<K, F, E>(SubscriberSet<K, F>(std::move(inner)), std::move(queue));
  }

 private:
  friend class SubscriberSetWithQueue<K, F, E>;
  using Queue = typename SubscriberSetWithQueue<K, F, E>::Queue;

  std::weak_ptr<sync::Mutex<SubscriberSetState<K, F>>> inner_;
  std::weak_ptr<sync::Mutex<Queue>> queue_;
};

// ---- implementation ----

template <class K, class F>
NewSubscription SubscriberSet<K, F>::insert(K key, F callback) const {
  auto active = std::make_shared<std::atomic<bool>>(false);
  auto slot = std::make_shared<UnsubscribeSlot>();
  Subscription subscription(slot);
  auto state = inner_->lock();
  uint64_t id = state->next_subscriber_id++;
  *slot->lock() = [set = std::weak_ptr(inner_), key, id] { unsubscribe(set, key, id); };
  Subscriber<F> subscriber{active, std::move(callback), InnerSubscription(std::move(slot))};
  auto entry = state->subscribers.find(key);
  if (entry != state->subscribers.end() && std::holds_alternative<std::thread::id>(entry->second)) {
    state->pending_inserts[std::move(key)].emplace(id, std::move(subscriber));
  } else {
    if (entry == state->subscribers.end()) {
      entry = state->subscribers.emplace(std::move(key), Subscribers{}).first;
    }
    std::get<Subscribers>(entry->second).emplace(id, std::move(subscriber));
  }
  return {std::move(subscription), Activation(std::move(active))};
}

template <class K, class F>
void SubscriberSet<K, F>::unsubscribe(const std::weak_ptr<sync::Mutex<State>>& set, const K& key,
                                      uint64_t id) {
  std::shared_ptr<sync::Mutex<State>> inner = set.lock();
  if (!inner) return;
  Subscribers removed;  // released after the lock
  auto state = inner->lock();
  auto entry = state->subscribers.find(key);
  if (entry == state->subscribers.end()) return;
  if (std::holds_alternative<std::thread::id>(entry->second)) {
    state->pending_drops.emplace(key, id);
    return;
  }
  auto& idle = std::get<Subscribers>(entry->second);
  if (auto node = idle.extract(id)) removed.insert(std::move(node));
  if (idle.empty()) state->subscribers.erase(entry);
}

template <class K, class F>
auto SubscriberSet<K, F>::begin_pass(const K& key) const -> Begun {
  std::thread::id me = std::this_thread::get_id();
  auto state = inner_->lock();
  auto entry = state->subscribers.find(key);
  if (entry == state->subscribers.end()) return {PassStart::kAbsent, {}};
  if (auto* emitter = std::get_if<std::thread::id>(&entry->second)) {
    return {*emitter == me ? PassStart::kRecursive : PassStart::kBusy, {}};
  }
  Subscribers taken = std::move(std::get<Subscribers>(entry->second));
  entry->second = me;
  return {PassStart::kTaken, std::move(taken)};
}

template <class K, class F>
template <class Visit>
std::exception_ptr SubscriberSet<K, F>::run_pass(const K& key, Subscribers taken,
                                                 Visit& visit) const {
  Subscribers removed;  // released with no lock held
  std::exception_ptr failure;
  for (auto it = taken.begin(); it != taken.end();) {
    Subscriber<F>& subscriber = it->second;
    bool keep = true;
    if (subscriber.active->load(std::memory_order_acquire)) {
      try {
        keep = visit(subscriber.callback);
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
    if (keep) {
      ++it;
    } else {
      removed.insert(taken.extract(it++));
    }
  }
  end_pass(key, std::move(taken), removed);
  return failure;
}

template <class K, class F>
void SubscriberSet<K, F>::end_pass(const K& key, Subscribers taken, Subscribers& removed) const {
  auto state = inner_->lock();
  auto& entry = state->subscribers[key];
  if (auto* idle = std::get_if<Subscribers>(&entry)) taken.merge(*idle);
  if (auto pending = state->pending_inserts.find(key); pending != state->pending_inserts.end()) {
    taken.merge(pending->second);
    state->pending_inserts.erase(pending);
  }
  auto drop = state->pending_drops.lower_bound({key, 0});
  while (drop != state->pending_drops.end() && !(key < drop->first)) {
    if (auto node = taken.extract(drop->second)) removed.insert(std::move(node));
    drop = state->pending_drops.erase(drop);
  }
  entry = std::move(taken);
}

template <class K, class F>
template <class Visit>
Result<void, SubscriptionError> SubscriberSet<K, F>::retain(const K& key, Visit&& visit) const {
  for (;;) {
    Begun begun = begin_pass(key);
    switch (begun.start) {
      case PassStart::kAbsent:
        return {};
      case PassStart::kRecursive:
        return err(SubscriptionError::kCannotEmitEventDueToRecursiveCall);
      case PassStart::kBusy:
        std::this_thread::sleep_for(kEmitRetryInterval);
        continue;
      case PassStart::kTaken:
        if (std::exception_ptr failure = run_pass(key, std::move(begun.taken), visit)) {
          std::rethrow_exception(failure);
        }
        return {};
    }
  }
}

template <class K, class F>
bool SubscriberSet<K, F>::is_recursive_calling(const K& key) const {
  std::thread::id me = std::this_thread::get_id();
  auto state = inner_->lock();
  auto entry = state->subscribers.find(key);
  if (entry == state->subscribers.end()) return false;
  auto* emitter = std::get_if<std::thread::id>(&entry->second);
  return emitter != nullptr && *emitter == me;
}

template <class K, class F>
bool SubscriberSet<K, F>::contains_key(const K& key) const {
  auto state = inner_->lock();
  auto entry = state->subscribers.find(key);
  if (entry == state->subscribers.end()) return false;
  const auto* idle = std::get_if<Subscribers>(&entry->second);
  return idle == nullptr || !idle->empty();
}

template <class K, class F>
auto SubscriberSet<K, F>::probe(const K& key) const -> Probe {
  std::thread::id me = std::this_thread::get_id();
  auto state = inner_->lock();
  Probe out;
  if (auto entry = state->subscribers.find(key); entry != state->subscribers.end()) {
    const auto* emitter = std::get_if<std::thread::id>(&entry->second);
    out.recursive = emitter != nullptr && *emitter == me;
  }
  for (const auto& [other, entry] : state->subscribers) {
    if (!(other < key) && !(key < other)) continue;
    const auto* idle = std::get_if<Subscribers>(&entry);
    if (idle == nullptr || !idle->empty()) {
      out.others = true;
      break;
    }
  }
  return out;
}

template <class K, class F, class E>
void SubscriberSetWithQueue<K, F, E>::emit(const K& key, E event) {
  using Set = SubscriberSet<K, F>;
  std::vector<E> pending;
  pending.push_back(std::move(event));
  while (!pending.empty()) {
    E current = std::move(pending.back());
    pending.pop_back();
    for (;;) {
      typename Set::Begun begun = subscriber_set_.begin_pass(key);
      if (begun.start == Set::PassStart::kAbsent) break;
      if (begun.start == Set::PassStart::kBusy) {
        std::this_thread::sleep_for(kEmitRetryInterval);
        continue;
      }
      if (begun.start == Set::PassStart::kRecursive) {
        (*queue_->lock())[key].push_back(std::move(current));
        break;
      }
      auto deliver = [&current](F& callback) -> bool { return callback(std::as_const(current)); };
      if (std::exception_ptr failure =
              subscriber_set_.run_pass(key, std::move(begun.taken), deliver)) {
        std::rethrow_exception(failure);
      }
      std::vector<E> queued;
      {
        auto queue = queue_->lock();
        if (auto entry = queue->find(key); entry != queue->end()) {
          queued = std::move(entry->second);
          queue->erase(entry);
        }
      }
      for (E& e : queued) pending.push_back(std::move(e));
      break;
    }
  }
}

template <class K, class F, class E>
WeakSubscriberSetWithQueue<K, F, E> SubscriberSetWithQueue<K, F, E>::downgrade() const {
  WeakSubscriberSetWithQueue<K, F, E> weak;
  weak.inner_ = subscriber_set_.inner_;
  weak.queue_ = queue_;
  return weak;
}

}  // namespace quom
