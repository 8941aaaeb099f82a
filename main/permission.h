// The two privacy permissions the app needs, their texts, and asking the user for them.
//
//   if (!Permission(Permission::kScreen).granted(service)) fail(...missing());
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "main/platform/main_queue.h"
#include "main/platform/permission_service.h"

namespace tessavant::computer_use {

class Permission {
 public:
  enum Kind : uint8_t { kScreen, kInput };

  constexpr Permission(Kind kind) : kind_(kind) {}  // NOLINT: a Kind is a Permission

  // Screen, then input.
  static constexpr std::array<Permission, 2> all() { return {kScreen, kInput}; }
  // "screen" or "input", exactly; none for any other text.
  static std::optional<Permission> from_raw(std::string_view raw);

  Kind kind() const { return kind_; }
  std::string_view raw() const;
  std::string_view title() const;
  std::string_view symbol() const;
  std::string_view purpose() const;
  // The anchor of the permission's page in System Settings.
  std::string_view anchor() const;
  // The refusal message of a request that needs this permission.
  std::string missing() const;
  // The URL of the permission's page in System Settings.
  std::string pane() const;

  // Asked afresh at every call, from any thread; never prompts. Input needs event posting and,
  // only when that is allowed, the accessibility trust.
  bool granted(PermissionService& service) const;

  friend auto operator<=>(Permission, Permission) = default;

 private:
  Kind kind_;
};

// The process-wide part: what the user has been asked for, and the asking.
class Permissions {
 public:
  Permissions(PermissionService& service, MainQueue& main) : service_(service), main_(main) {}
  Permissions(const Permissions&) = delete;
  Permissions& operator=(const Permissions&) = delete;

  PermissionService& service() { return service_; }

  // Every permission request() was called for; only ever added to. REQUIRES: the main thread.
  const std::set<Permission>& requested() const { return requested_; }

  // Adds `p` to requested(), shows the platform's prompts, and 0.3 s later opens the permission's
  // page in System Settings if the app is active and `p` is still not granted. Returns at once.
  // REQUIRES: the main thread.
  void request(Permission p);

 private:
  PermissionService& service_;
  MainQueue& main_;
  std::set<Permission> requested_;
};

}  // namespace tessavant::computer_use
