// Observer: the event subscribers of one document and the batches waiting for them. A batch
// (DocDiff) reaches every root subscriber whole, and each container subscriber with the diffs of
// that container and of everything below it.
//
//   auto observer = std::make_shared<Observer>(doc_arena);
//   auto [subscription, activate] = observer->subscribe(kRootKey, [](const DiffEvent& e) {});
//   activate();
//   observer->emit(std::move(batch));   // synchronous, on the calling thread
//
// Delivery runs with no lock held but the subscriber set's own bookkeeping. One thread at a time
// delivers for a key; another thread that wants the key retries every kEmitRetryInterval (10 ms).
// A batch emitted by a subscriber while its thread delivers for a key the batch affects is
// queued and delivered after the current batch, so that a subscriber is never entered twice.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <optional>

#include "quom-internal/arena/shared_arena.h"
#include "quom-internal/container/idx.h"
#include "quom-internal/event/diff_event.h"
#include "quom-internal/event/doc_diff.h"
#include "quom-internal/subscription/event_callback.h"
#include "quom-internal/sync/mutex.h"
#include "quom-internal/utils/subscriber_set.h"
#include "quom-internal/utils/subscription.h"

namespace quom {

// The subscriber set's key: a container, or none for the root (every batch).
using ObserverKey = std::optional<ContainerIdx>;
inline constexpr ObserverKey kRootKey = std::nullopt;

class Observer {
 public:
  // No subscribers, an empty queue; `arena` is the document's, to find parents and ids.
  explicit Observer(SharedArena arena) : arena_(std::move(arena)) {}
  Observer(const Observer&) = delete;
  Observer& operator=(const Observer&) = delete;

  // Registers an inactive subscriber under `key`; the returned activation makes it callable. A
  // subscriber added during a delivery for its key is not called for that batch.
  NewSubscription subscribe(ObserverKey key, EventCallback callback) const {
    return subscribers_.insert(key, std::move(callback));
  }

  // Delivers `batch`, then every batch queued meanwhile, oldest first. When the calling thread is
  // already delivering for a key the batch affects, the batch is only queued: the delivery in
  // progress further up this thread's stack delivers it when it finishes.
  void emit(DocDiff batch);

 private:
  enum class Requeue { kBack, kFront };

  // Delivers one batch: container subscribers in ascending container index, then the root
  // subscribers. False when the batch went into the queue (at `where`) instead.
  bool emit_inner(DocDiff& batch, Requeue where);

  SubscriberSet<ObserverKey, EventCallback> subscribers_;
  sync::Mutex<std::deque<DocDiff>> queue_;
  // The queue's length, written under its lock: a delivery that finds it 0 skips the lock.
  std::atomic<size_t> queued_{0};
  SharedArena arena_;
};

}  // namespace quom
