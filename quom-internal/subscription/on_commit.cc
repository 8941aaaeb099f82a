#include "quom-internal/subscription/on_commit.h"

#include <utility>

#include "quom-internal/state/doc_state.h"

namespace quom {

std::vector<DocDiff> take_recorded_events(QuomMutex<DocState>& state) {
  auto locked = state.lock();
  if (!locked->recorder.recording) return {};
  locked->convert_current_batch_diff_into_event();
  return std::exchange(locked->recorder.events, {});
}

void DeliverRecordedEvents::operator()(const std::shared_ptr<QuomMutex<DocState>>& state,
                                       const std::shared_ptr<QuomMutex<OpLog>>&,
                                       const IdSpan&) const {
  for (DocDiff& batch : take_recorded_events(*state)) observer->emit(std::move(batch));
}

OnCommitFn on_commit_callback(const std::shared_ptr<Observer>& observer) {
  return DeliverRecordedEvents{observer.get()};
}

}  // namespace quom
