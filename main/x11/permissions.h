// X11Permissions: X11 has no privacy permissions. Any client of a display may read it and send it
// XTEST input, so the three permissions hold while the display answers and fail while it does
// not; the prompts and the settings pages do nothing.
#pragma once

#include "main/platform/permission_service.h"
#include "main/x11/connection.h"

namespace tessavant::computer_use {

class X11Permissions final : public PermissionService {
 public:
  explicit X11Permissions(X11Connection& connection) : connection_(connection) {}

  bool screen_preflight() override { return connection_.up(); }
  bool post_event_preflight() override { return connection_.up(); }
  bool accessibility_trusted() override { return connection_.up(); }

  void request_post_event() override {}
  void request_screen() override {}
  void accessibility_trusted_with_prompt() override {}
  bool application_active() override { return false; }
  void open_url(const std::string&) override {}

 private:
  X11Connection& connection_;
};

}  // namespace tessavant::computer_use
