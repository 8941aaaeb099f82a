// The desktop entries of $XDG_DATA_HOME/applications and $XDG_DATA_DIRS/*/applications, as GLib
// reads them: how the open command finds an application by name, and how the X11 workspace names
// a running one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessavant::computer_use::linux_os {

struct DesktopEntry {
  // The desktop file id, "probe-viewer.desktop".
  std::string id;
  // The localized Name.
  std::string name;
  // StartupWMClass, when the entry has one.
  std::optional<std::string> startup_wm_class;
  // The program its Exec line runs, as written there ("gnome-calculator", "/usr/bin/xterm").
  std::string executable;
  // Meant to be shown in menus (no NoDisplay, Hidden or another desktop's OnlyShowIn).
  bool shown = false;

  // The id without ".desktop".
  std::string bare_id() const;
};

// Every entry GLib lists, in its order.
std::vector<DesktopEntry> desktop_entries();

// The first entry whose name, then the first whose bare id, equals `name` ignoring case.
std::optional<DesktopEntry> find_entry(const std::vector<DesktopEntry>& entries,
                                       std::string_view name);

// Equal ignoring case, as GLib folds case.
bool same_ignoring_case(std::string_view a, std::string_view b);

}  // namespace tessavant::computer_use::linux_os
