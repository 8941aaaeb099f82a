// The platform's privacy-permission calls: one method for each.
#pragma once

#include <string>

namespace tessavant::computer_use {

class PermissionService {
 public:
  virtual ~PermissionService() = default;

  // Any thread; none of these prompts.
  virtual bool screen_preflight() = 0;
  virtual bool post_event_preflight() = 0;
  virtual bool accessibility_trusted() = 0;

  // Main thread only. The prompts' results are the platform's and go unused.
  virtual void request_post_event() = 0;
  virtual void request_screen() = 0;
  // The trust check with an options dictionary holding only "AXTrustedCheckOptionPrompt" true.
  virtual void accessibility_trusted_with_prompt() = 0;
  virtual bool application_active() = 0;
  virtual void open_url(const std::string& url) = 0;
};

}  // namespace tessavant::computer_use
