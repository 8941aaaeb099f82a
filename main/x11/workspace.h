// X11Workspace: the running applications of an X display are the processes of the window
// manager's clients (EWMH), one entry a process in the order its first window was mapped, named
// by their desktop entries. A process with no managed window is unknown to X and not listed.
#pragma once

#include <memory>
#include <mutex>

#include "main/platform/workspace.h"
#include "main/x11/connection.h"
#include "main/x11/windows.h"

namespace tessavant::computer_use {

class X11Workspace final : public Workspace {
 public:
  // Its own connection to the display DISPLAY names: activation waits for events of its own.
  X11Workspace() = default;

  std::vector<RunningApplication> running_applications() override;
  // The owner of _NET_ACTIVE_WINDOW; none for no window or one gone.
  std::optional<RunningApplication> frontmost_application() override;
  // The pid's topmost client is asked to be active, as pagers ask (source 2, a server time); true
  // once _NET_ACTIVE_WINDOW names a window of the pid, within 0.5 s. Without a window manager:
  // false, as frontmost_application() is none then.
  bool activate(int32_t pid) override;

 private:
  std::vector<RunningApplication> applications(const EwmhWindows& windows);
  // A server time, from the PropertyNotify of a change to a window of this connection.
  std::optional<uint32_t> server_time(X11Link& link);

  X11Connection connection_;
  std::mutex mutex_;
  uint32_t time_window_ = 0;
  std::weak_ptr<X11Link> time_window_link_;
};

}  // namespace tessavant::computer_use
