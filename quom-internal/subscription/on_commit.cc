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

OnCommitFn on_commit_callback(const std::shared_ptr<Observer>& observer) {
  // A plain pointer keeps the callback inside std::function's own storage: every commit of an
  // auto-committing document makes one. The commit runs it only while it holds the document,
  // which owns the observer for its whole life.
  return [observer = observer.get()](const std::shared_ptr<QuomMutex<DocState>>& state,
                                     const std::shared_ptr<QuomMutex<OpLog>>&, const IdSpan&) {
    for (DocDiff& batch : take_recorded_events(*state)) observer->emit(std::move(batch));
  };
}

}  // namespace quom
