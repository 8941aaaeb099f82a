#include "main/permission.h"

#include <fmt/format.h>

#include "base/panic.h"

namespace tessavant::computer_use {

std::optional<Permission> Permission::from_raw(std::string_view raw) {
  for (Permission p : all()) {
    if (p.raw() == raw) return p;
  }
  return std::nullopt;
}

std::string_view Permission::raw() const {
  return kind_ == kScreen ? "screen" : "input";
}

std::string_view Permission::title() const {
  return kind_ == kScreen ? "Screen Recording" : "Accessibility";
}

std::string_view Permission::symbol() const {
  return kind_ == kScreen ? "rectangle.dashed.badge.record" : "accessibility";
}

std::string_view Permission::purpose() const {
  return kind_ == kScreen ? "to see the screen" : "to use the mouse, keyboard and apps' controls";
}

std::string_view Permission::anchor() const {
  return kind_ == kScreen ? "Privacy_ScreenCapture" : "Privacy_Accessibility";
}

std::string Permission::missing() const {
  return fmt::format(
      "Tessavant Computer Use is not allowed {} yet. The user has been asked to allow {} for it "
      "in System Settings; try again once they have.",
      purpose(), title());
}

std::string Permission::pane() const {
  return fmt::format("x-apple.systempreferences:com.apple.preference.security?{}", anchor());
}

bool Permission::granted(PermissionService& service) const {
  if (kind_ == kScreen) return service.screen_preflight();
  return service.post_event_preflight() && service.accessibility_trusted();
}

void Permissions::request(Permission p) {
  QUOM_CHECK(main_.is_main());
  requested_.insert(p);
  if (p.kind() == Permission::kInput) {
    service_.request_post_event();
    service_.accessibility_trusted_with_prompt();
  } else {
    service_.request_screen();
  }
  main_.post_after(0.3, [this, p] {
    if (service_.application_active() && !p.granted(service_)) service_.open_url(p.pane());
  });
}

}  // namespace tessavant::computer_use
