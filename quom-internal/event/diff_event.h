// DiffEvent: what one event subscriber receives for one delivered batch. It borrows the batch and
// lives only during the call: a subscriber that wants to keep something copies it.
//
//   doc.subscribe_root([](const DiffEvent& event) {
//     event.from.by;                       // Local, Import or Checkout
//     for (const ContainerDiff* diff : event.events) use(diff->id, diff->diff);
//   });
#pragma once

#include <optional>
#include <span>

#include "quom-common/container_id.h"
#include "quom-internal/event/doc_diff.h"

namespace quom {

struct DiffEvent {
  // The subscribed container; none for a root subscriber.
  std::optional<ContainerID> current_target;
  // A container subscriber's share of the batch (the subscribed container's diffs and those of
  // everything below it), or, for a root subscriber, all of it; in batch order.
  std::span<const ContainerDiff* const> events;
  // The whole batch: origin, versions and trigger.
  const DocDiff& from;
};

}  // namespace quom
