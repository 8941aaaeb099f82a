// EwmhWindows: the window manager's clients as EWMH lists them, read in one pass: each with its
// process, type, states, title, class and frame. Windows of other machines are left out; a window
// that vanishes while it is read is left out alone.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "main/failure.h"
#include "main/geometry.h"
#include "main/x11/connection.h"

namespace tessavant::computer_use {

struct EwmhWindow {
  uint32_t id = 0;
  int32_t pid = 0;
  // The first _NET_WM_WINDOW_TYPE without its prefix, lower case ("normal", "utility"); empty
  // when the window has none.
  std::string type;
  // _NET_WM_STATE without the prefix ("skip_taskbar", "above").
  std::vector<std::string> states;
  // _NET_WM_NAME, else WM_NAME.
  std::string title;
  // WM_CLASS.
  std::string instance;
  std::string window_class;
  // _GTK_APPLICATION_ID, when set.
  std::optional<std::string> gtk_application_id;
  // The client with its frame's extents, in global points.
  Rect frame;
  // What the toolkit draws as the window: the client without the margins it declares for its
  // own shadows (_GTK_FRAME_EXTENTS), in global points.
  Rect content;

  bool has_state(std::string_view state) const;
};

struct EwmhWindows {
  // In mapping order (_NET_CLIENT_LIST).
  std::vector<EwmhWindow> clients;
  // Client ids bottom to top (_NET_CLIENT_LIST_STACKING).
  std::vector<uint32_t> stacking;
  // _NET_ACTIVE_WINDOW, when it names a window and a window manager runs.
  std::optional<uint32_t> active;
  // A window manager runs: the window _NET_SUPPORTING_WM_CHECK names exists and names itself
  // (a killed one leaves its root properties behind).
  bool managed = false;

  const EwmhWindow* find(uint32_t id) const;
};

quom::Result<EwmhWindows, Failure> read_ewmh_windows(X11Connection& connection, X11Link& link);

// Sends the window manager the client message `type` about `window`, as EWMH has clients and
// pagers ask it ("_NET_ACTIVE_WINDOW", {2, time}: a pager's activation), and flushes.
void ask_window_manager(X11Link& link, uint32_t window, std::string_view type,
                        std::array<uint32_t, 5> data);

}  // namespace tessavant::computer_use
