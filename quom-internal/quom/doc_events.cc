// The document's event subscriptions and the delivery of recorded batches.
#include <utility>
#include <vector>

#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/subscription/observer.h"
#include "quom-internal/subscription/on_commit.h"

namespace quom {

Subscription QuomDoc::subscribe_root(EventCallback callback) const {
  // Under the state lock, so that no change falls between the start of recording and the
  // subscriber.
  auto state = inner_->state->lock();
  state->start_recording();
  NewSubscription added = inner_->observer->subscribe(kRootKey, std::move(callback));
  added.activate();
  return std::move(added.subscription);
}

Subscription QuomDoc::subscribe_peer_id_change(PeerIdChangeCallback callback) const {
  NewSubscription added = inner_->peer_id_change_subs.insert({}, std::move(callback));
  added.activate();
  return std::move(added.subscription);
}

void QuomDoc::emit_events() const {
  for (DocDiff& batch : take_recorded_events(*inner_->state)) {
    inner_->observer->emit(std::move(batch));
  }
}

std::vector<DocDiff> QuomDoc::drop_pending_events() const {
  return take_recorded_events(*inner_->state);
}

}  // namespace quom
