// X11Permissions: X11 has no privacy permissions. Any client of a display may read it and send it
// XTEST input, so every permission holds. Whether the display can be reached is each request's
// own answer: a capture of a display that is gone says so, and text recognition, which needs no
// display, still works. The prompts and the settings pages do nothing.
#pragma once

#include "main/platform/permission_service.h"

namespace tessavant::computer_use {

class X11Permissions final : public PermissionService {
 public:
  bool screen_preflight() override { return true; }
  bool post_event_preflight() override { return true; }
  bool accessibility_trusted() override { return true; }

  void request_post_event() override {}
  void request_screen() override {}
  void accessibility_trusted_with_prompt() override {}
  bool application_active() override { return false; }
  void open_url(const std::string&) override {}
};

}  // namespace tessavant::computer_use
