// What a guide host keeps of the guide window whatever draws it (its id, level, collection
// behaviour and close notice), and its activation observers.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <utility>

#include "main/platform/guide_host.h"

namespace tessavant::computer_use {

struct GuideWindowState {
  GuideHost::WindowId id = 0;
  GuideHost::Level level = GuideHost::Level::kNormal;
  GuideHost::Behaviour behaviour = GuideHost::Behaviour::kDefault;
  // Runs when the window is about to close.
  std::function<void()> will_close;

  // Each sets its state; false when it held that already, so that nothing need change on screen.
  bool set_level(GuideHost::Level to) { return std::exchange(level, to) != to; }
  bool set_behaviour(GuideHost::Behaviour to) { return std::exchange(behaviour, to) != to; }
};

// The observers of application activations, by their ids from 1.
class ActivationObservers {
 public:
  GuideHost::ObserverId add(std::function<void()> activated);
  void remove(GuideHost::ObserverId observer);
  // Calls each observer in the order they were added. An observer's call may remove others: one
  // removed before its turn is not called.
  void notify();
  size_t size() const { return observers_.size(); }

 private:
  GuideHost::ObserverId last_ = 0;
  std::map<GuideHost::ObserverId, std::function<void()>> observers_;
};

}  // namespace tessavant::computer_use
