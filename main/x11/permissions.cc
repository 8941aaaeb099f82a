#include "main/x11/permissions.h"

#include <utility>

namespace tessavant::computer_use {
namespace {

// Requests read the permissions once each; a burst of them asks the bus once. In seconds.
constexpr double kTrustKept = 1;

}  // namespace

X11Permissions::X11Permissions(std::function<bool()> bus_answers, Clock& clock)
    : bus_answers_(std::move(bus_answers)), clock_(clock) {}

bool X11Permissions::accessibility_trusted() {
  std::lock_guard lock(mutex_);
  if (!asked_ || clock_.now() - *asked_ >= kTrustKept) {
    answered_ = bus_answers_();
    // From when the answer came: a slow answer is not asked again at once.
    asked_ = clock_.now();
  }
  return answered_;
}

}  // namespace tessavant::computer_use
