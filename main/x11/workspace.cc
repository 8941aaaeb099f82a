#include "main/x11/workspace.h"

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "main/linux/desktop_entries.h"
#include "main/linux/system_process.h"

namespace tessavant::computer_use {
namespace {

constexpr auto kActivationWait = std::chrono::milliseconds(500);

struct Naming {
  std::optional<std::string> name;
  std::optional<std::string> bundle;
};

// The program an entry's Exec line runs, found through PATH and resolved; none when it is not
// there.
std::optional<std::string> program_of(const linux_os::DesktopEntry& entry) {
  if (entry.executable.empty()) return std::nullopt;
  gchar* found = g_find_program_in_path(entry.executable.c_str());
  if (found == nullptr) return std::nullopt;
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::canonical(found, error);
  g_free(found);
  if (error) return std::nullopt;
  return resolved.string();
}

// The desktop entry of the window's application: the one whose id is its GTK application id, else
// the one of its class (StartupWMClass, else the entry id equal to the class or instance), else a
// shown entry that runs the process's executable. Entries not meant to be shown are left out of
// the last: an interpreter's own entry would name every script it runs.
const linux_os::DesktopEntry* entry_of(const EwmhWindow& window,
                                       const std::vector<linux_os::DesktopEntry>& entries) {
  const auto first = [&](auto&& matches) -> const linux_os::DesktopEntry* {
    for (const linux_os::DesktopEntry& e : entries) {
      if (matches(e)) return &e;
    }
    return nullptr;
  };
  if (window.gtk_application_id) {
    const auto* e = first([&](const auto& e) { return e.bare_id() == *window.gtk_application_id; });
    if (e != nullptr) return e;
  }
  if (const auto* e = first([&](const auto& e) {
        return e.startup_wm_class && *e.startup_wm_class == window.window_class;
      })) {
    return e;
  }
  if (const auto* e = first([&](const auto& e) {
        return (!window.window_class.empty() &&
                linux_os::same_ignoring_case(e.bare_id(), window.window_class)) ||
               (!window.instance.empty() &&
                linux_os::same_ignoring_case(e.bare_id(), window.instance));
      })) {
    return e;
  }
  const std::optional<std::string> executable =
      linux_os::read_link("/proc/" + std::to_string(window.pid) + "/exe");
  if (!executable) return nullptr;
  return first([&](const auto& e) { return e.shown && program_of(e) == executable; });
}

// The localized Name of the window's desktop entry, else the GTK application id, else the class.
Naming name_of(const EwmhWindow& window, const std::vector<linux_os::DesktopEntry>& entries) {
  if (const linux_os::DesktopEntry* entry = entry_of(window, entries))
    return {entry->name, entry->bare_id()};
  if (window.gtk_application_id) return {window.gtk_application_id, window.gtk_application_id};
  if (!window.window_class.empty()) return {window.window_class, std::nullopt};
  return {};
}

bool is_regular(const EwmhWindow& window) {
  return (window.type.empty() || window.type == "normal") && !window.has_state("skip_taskbar");
}

}  // namespace

std::vector<RunningApplication> X11Workspace::applications(const EwmhWindows& windows) {
  const std::vector<linux_os::DesktopEntry> entries = linux_os::desktop_entries();
  std::vector<RunningApplication> out;
  for (const EwmhWindow& window : windows.clients) {
    if (window.pid <= 0) continue;
    auto known = std::find_if(out.begin(), out.end(),
                              [&](const RunningApplication& a) { return a.pid == window.pid; });
    if (known == out.end()) {
      const Naming naming = name_of(window, entries);
      out.push_back({window.pid, naming.name, naming.bundle, ActivationPolicy::kAccessory});
      known = out.end() - 1;
    }
    if (is_regular(window)) known->policy = ActivationPolicy::kRegular;
  }
  return out;
}

std::vector<RunningApplication> X11Workspace::running_applications() {
  auto link = connection_.link();
  if (!link.ok()) return {};
  auto windows = read_ewmh_windows(connection_, **link);
  if (!windows.ok()) return {};
  return applications(*windows);
}

std::optional<RunningApplication> X11Workspace::frontmost_application() {
  auto link = connection_.link();
  if (!link.ok()) return std::nullopt;
  auto windows = read_ewmh_windows(connection_, **link);
  if (!windows.ok() || !windows->active) return std::nullopt;
  const int32_t pid = windows->find(*windows->active)->pid;
  for (RunningApplication& app : applications(*windows)) {
    if (app.pid == pid) return app;
  }
  return std::nullopt;
}

std::optional<uint32_t> X11Workspace::server_time(X11Link& link) {
  xcb_connection_t* c = link.xcb();
  if (time_window_link_.lock().get() != &link) {
    time_window_ = xcb_generate_id(c);
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, time_window_, link.root(), -10, -10, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    time_window_link_ = connection_.link().value();
  }
  const xcb_atom_t atom = link.atom("TESSAVANT_TIME");
  xcb_change_property(c, XCB_PROP_MODE_APPEND, time_window_, atom, XCB_ATOM_STRING, 8, 0, "");
  xcb_flush(c);
  const auto deadline = std::chrono::steady_clock::now() + kActivationWait;
  while (std::chrono::steady_clock::now() < deadline && !link.broken()) {
    xcb_generic_event_t* event = xcb_poll_for_event(c);
    if (event == nullptr) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    std::optional<uint32_t> time;
    if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
      const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
      if (notify->window == time_window_ && notify->atom == atom) time = notify->time;
    }
    std::free(event);
    if (time) return time;
  }
  return std::nullopt;
}

bool X11Workspace::activate(int32_t pid) {
  std::lock_guard lock(mutex_);
  auto got = connection_.link();
  if (!got.ok()) return false;
  X11Link& link = **got;
  auto windows = read_ewmh_windows(connection_, link);
  if (!windows.ok()) return false;
  std::optional<uint32_t> target;
  for (uint32_t id : windows->stacking) {
    if (windows->find(id)->pid == pid) target = id;
  }
  if (!target) {
    for (const EwmhWindow& w : windows->clients) {
      if (w.pid == pid) target = w.id;
    }
  }
  if (!target) return false;
  // Without a window manager nothing makes a window active.
  if (!windows->managed) return false;
  const auto deadline = std::chrono::steady_clock::now() + kActivationWait;
  const std::optional<uint32_t> time = server_time(link);
  // A pager's request.
  ask_window_manager(link, *target, "_NET_ACTIVE_WINDOW", {2, time.value_or(XCB_CURRENT_TIME)});
  while (std::chrono::steady_clock::now() < deadline) {
    auto now = read_ewmh_windows(connection_, link);
    if (!now.ok()) return false;
    if (now->active && now->find(*now->active)->pid == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace tessavant::computer_use
