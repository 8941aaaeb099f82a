#include "quom-internal/subscription/observer.h"

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "base/panic.h"

namespace quom {
namespace {

// Parent links come from received history; a walk that has followed this many gives up rather
// than loop on a cycle. The state builds no path through such a cycle either.
constexpr uint32_t kMaxParentLinks = 65536;

// The subscriber set refuses a pass only to a thread already delivering for the key, which the
// re-entry check of emit_inner rules out.
void expect_delivered(const Result<void, SubscriptionError>& delivered) {
  if (!delivered.ok()) QUOM_PANIC("an event was emitted into a delivery of the same key");
}

}  // namespace

void Observer::emit(DocDiff batch) {
  if (!emit_inner(batch, Requeue::kBack)) return;
  for (;;) {
    if (queued_.load(std::memory_order_acquire) == 0) return;
    std::optional<DocDiff> next;
    {
      auto queue = queue_.lock();
      if (queue->empty()) return;
      next.emplace(std::move(queue->front()));
      queue->pop_front();
      queued_.store(queue->size(), std::memory_order_release);
    }
    // A batch this thread cannot deliver yet goes back where it was; the delivery that is in
    // progress further up the stack takes it.
    if (!emit_inner(*next, Requeue::kFront)) return;
  }
}

bool Observer::emit_inner(DocDiff& batch, Requeue where) {
  // Per subscribed container (by ascending index), the diffs that belong to it or lie below it.
  struct Share {
    ContainerIdx idx;
    std::vector<const ContainerDiff*> diffs;
  };
  // One lock of the set answers for the root and tells whether any container is subscribed: a
  // document whose only subscriber is the root (an undo manager's) walks no parents.
  const auto probe = subscribers_.probe(kRootKey);
  std::map<uint32_t, Share> shares;
  if (probe.others) {
    for (const ContainerDiff& diff : batch.diff) {
      ContainerIdx at = diff.idx;
      for (uint32_t links = 0; links < kMaxParentLinks; ++links) {
        if (subscribers_.contains_key(at)) {
          Share& share = shares.try_emplace(at.to_index(), Share{at, {}}).first->second;
          share.diffs.push_back(&diff);
        }
        // A root ends the walk, and so does a parent no source can tell (the document state's
        // parent resolver answers for every container it holds).
        const std::optional<ParentLink> parent = arena_.resolve_parent(at);
        if (!parent || !*parent) break;
        at = **parent;
      }
    }
  }

  bool busy = probe.recursive;
  for (auto it = shares.begin(); !busy && it != shares.end(); ++it) {
    busy = subscribers_.is_recursive_calling(it->second.idx);
  }
  if (busy) {
    auto queue = queue_.lock();
    if (where == Requeue::kFront) {
      queue->push_front(std::move(batch));
    } else {
      queue->push_back(std::move(batch));
    }
    queued_.store(queue->size(), std::memory_order_release);
    return false;
  }

  for (const auto& [index, share] : shares) {
    std::optional<ContainerID> id = arena_.idx_to_id(share.idx);
    if (!id) QUOM_PANIC("an event names a container the arena does not know");
    const DiffEvent event{std::move(id), share.diffs, batch};
    expect_delivered(subscribers_.retain(share.idx, [&event](EventCallback& callback) {
      callback(event);
      return true;
    }));
  }

  // The pass itself finds out whether the root has subscribers (one lock of the set, not two);
  // the event is built for the first of them.
  std::vector<const ContainerDiff*> all;
  std::optional<DiffEvent> event;
  expect_delivered(subscribers_.retain(kRootKey, [&](EventCallback& callback) {
    if (!event) {
      all.reserve(batch.diff.size());
      for (const ContainerDiff& diff : batch.diff) all.push_back(&diff);
      event.emplace(DiffEvent{std::nullopt, all, batch});
    }
    callback(*event);
    return true;
  }));
  return true;
}

}  // namespace quom
