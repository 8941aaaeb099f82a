#include "main/x11/workspace.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "main/linux/desktop_entries.h"

namespace tessavant::computer_use {
namespace {

constexpr auto kActivationWait = std::chrono::milliseconds(500);

struct Naming {
  std::optional<std::string> name;
  std::optional<std::string> bundle;
};

// The localized Name of the desktop entry of the window's class (StartupWMClass, else the entry
// id equal to the class or instance), else the GTK application id, else the class.
Naming name_of(const EwmhWindow& window, const std::vector<linux_os::DesktopEntry>& entries) {
  const linux_os::DesktopEntry* entry = nullptr;
  for (const auto& e : entries) {
    if (e.startup_wm_class && *e.startup_wm_class == window.window_class) {
      entry = &e;
      break;
    }
  }
  for (const auto& e : entries) {
    if (entry != nullptr) break;
    if ((!window.window_class.empty() &&
         linux_os::same_ignoring_case(e.bare_id(), window.window_class)) ||
        (!window.instance.empty() && linux_os::same_ignoring_case(e.bare_id(), window.instance))) {
      entry = &e;
    }
  }
  if (entry != nullptr) return {entry->name, entry->bare_id()};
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
