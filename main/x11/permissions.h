// X11Permissions: X11 has no privacy permissions. Any client of a display may read it and send it
// XTEST input, so screen recording and event posting always hold. Accessibility trust holds while
// the accessibility bus answers: without it the applications' elements cannot be read, and a tree
// would come back empty as if that were the application. Whether the display can be reached is
// each request's own answer: a capture of a display that is gone says so, and text recognition,
// which needs no display, still works. The prompts and the settings pages do nothing.
#pragma once

#include <functional>
#include <mutex>
#include <optional>

#include "main/platform/clock.h"
#include "main/platform/permission_service.h"

namespace tessavant::computer_use {

class X11Permissions final : public PermissionService {
 public:
  // `bus_answers` asks the accessibility bus whether it answers, briefly; it is asked at most once
  // a second of `clock`, the answer kept meanwhile. `clock` outlives this object.
  X11Permissions(std::function<bool()> bus_answers, Clock& clock);

  bool screen_preflight() override { return true; }
  bool post_event_preflight() override { return true; }
  bool accessibility_trusted() override;

  void request_post_event() override {}
  void request_screen() override {}
  void accessibility_trusted_with_prompt() override {}
  // Never active: a request never opens a settings page, which X11 does not have.
  bool application_active() override { return false; }
  void open_url(const std::string&) override {}

 private:
  std::function<bool()> bus_answers_;
  Clock& clock_;
  std::mutex mutex_;
  std::optional<double> asked_;
  bool answered_ = false;
};

}  // namespace tessavant::computer_use
