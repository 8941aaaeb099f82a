#include "main/x11/permissions.h"

#include <utility>

namespace tessavant::computer_use {
namespace {

// Requests read the permissions once each; a burst of them asks the bus once.
constexpr auto kTrustKept = std::chrono::seconds(1);

}  // namespace

X11Permissions::X11Permissions(std::function<bool()> bus_answers)
    : bus_answers_(std::move(bus_answers)) {}

bool X11Permissions::accessibility_trusted() {
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  if (!asked_ || now - *asked_ >= kTrustKept) {
    answered_ = bus_answers_();
    // From when the answer came: a slow answer is not asked again at once.
    asked_ = std::chrono::steady_clock::now();
  }
  return answered_;
}

}  // namespace tessavant::computer_use
