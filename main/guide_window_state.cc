#include "main/guide_window_state.h"

#include <vector>

namespace tessavant::computer_use {

GuideHost::ObserverId ActivationObservers::add(std::function<void()> activated) {
  observers_.emplace(++last_, std::move(activated));
  return last_;
}

void ActivationObservers::remove(GuideHost::ObserverId observer) {
  observers_.erase(observer);
}

void ActivationObservers::notify() {
  std::vector<GuideHost::ObserverId> ids;
  for (const auto& entry : observers_) ids.push_back(entry.first);
  for (const GuideHost::ObserverId id : ids) {
    const auto found = observers_.find(id);
    if (found == observers_.end()) continue;
    // A copy: the call may remove this very observer.
    const std::function<void()> activated = found->second;
    activated();
  }
}

}  // namespace tessavant::computer_use
