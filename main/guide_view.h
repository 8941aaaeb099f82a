// GuideView: what the guide window shows, and its two actions. The platform's host lays it out
// (an icon, the heading, the explanation and one row for each permission) and draws it from this
// state; the view re-reads the permissions every 0.5 s and closes its window 1.5 s after it first
// finds both granted.
//
//   GuideView view(permissions, main, [] { /* close the window */ });
//   view.heading();            // "Let agents use this Mac"
//   view.allow(Permission::kScreen);
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "main/permission.h"
#include "main/platform/main_queue.h"
#include "main/repeating_timer.h"

namespace tessavant::computer_use {

class GuideView {
 public:
  static constexpr std::string_view kTitle = "Tessavant Computer Use";
  static constexpr std::string_view kButton = "Allow\u2026";
  static constexpr std::string_view kAllowed = "Allowed";
  static constexpr std::string_view kAllowedSymbol = "checkmark.circle.fill";

  // One permission's row.
  struct Row {
    Permission permission;
    std::string title;
    // The permission's purpose with its first character in upper case.
    std::string text;
    std::string symbol;
    // The "Allow…" button shows, and can be clicked, while the permission is not granted; the
    // "Allowed" mark shows while it is.
    bool allow_visible = false;
    // The button that answers the Return key: the first permission not granted.
    bool allow_default = false;
    bool allowed_visible = false;
  };

  // Reads what is granted now and starts re-reading it every 0.5 s. `close` closes the window
  // the view is in. REQUIRES: the main thread.
  GuideView(Permissions& permissions, MainQueue& main, std::function<void()> close);
  GuideView(const GuideView&) = delete;
  GuideView& operator=(const GuideView&) = delete;

  // Whether each permission was granted when last read.
  const std::map<Permission, bool>& granted() const { return granted_; }
  // The permissions whose button was clicked in this view.
  const std::set<Permission>& asked() const { return asked_; }
  // Every permission granted.
  bool ready() const;

  std::string_view heading() const;
  // The explanation, or the note on the relaunch while screen recording is asked for and not
  // granted.
  std::string_view explanation() const;
  // One row for each permission, screen first.
  std::vector<Row> rows() const;

  // The click on a permission's "Allow…" button: notes it as asked and asks the user for it.
  void allow(Permission p);
  // Re-reads the permissions; schedules `close` 1.5 s later when they have just all become
  // granted. The view's timer calls it every 0.5 s.
  void tick();

 private:
  std::map<Permission, bool> check() const;

  Permissions& permissions_;
  MainQueue& main_;
  const std::function<void()> close_;
  std::map<Permission, bool> granted_;
  std::set<Permission> asked_;
  RepeatingTimer ticks_;
};

}  // namespace tessavant::computer_use
