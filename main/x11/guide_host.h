// X11GuideHost: the guide window on an X display, drawn with cairo and pango from the view's state,
// and the application and workspace services the guide uses, over EWMH.
//
// The window has its own connection, whose events a thread of its own reads and hands to the main
// queue: a redraw on Expose, the guide's close on WM_DELETE_WINDOW (the title bar's close button,
// `wmctrl -c`), a click on an "Allow…" button, a move on a drag of the background, and the
// activation observers on a change of the active window's process. The floating level is
// _NET_WM_STATE_ABOVE, joining all spaces _NET_WM_DESKTOP 0xFFFFFFFF, the accessory policy
// _NET_WM_STATE_SKIP_TASKBAR and _SKIP_PAGER. An animated move is stepped. A closed
// window is kept withdrawn, with its states, until the next is made.
// Screen coordinates have their origin at the first display's bottom left, y up.
#pragma once

#include <xcb/xcb.h>

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "main/guide_window_state.h"
#include "main/platform/guide_host.h"
#include "main/platform/main_queue.h"
#include "main/repeating_timer.h"
#include "main/x11/connection.h"
#include "main/x11/workspace.h"

namespace tessavant::computer_use {

class X11GuideHost final : public GuideHost {
 public:
  // The window's size: the view's fitting size.
  static constexpr double kWidth = 480;
  static constexpr double kHeight = 352;

  // The display DISPLAY names; `workspace` answers for the frontmost application.
  X11GuideHost(MainQueue& main, X11Workspace& workspace);
  X11GuideHost(const X11GuideHost&) = delete;
  X11GuideHost& operator=(const X11GuideHost&) = delete;
  ~X11GuideHost() override;

  // GuideHost's operations: every desktop's guide host declares them so (SimulatedGuideHost too).
  WindowId create(std::string_view title, const GuideView& view,
                  std::function<void()> will_close) override;
  Rect frame(WindowId window) override;
  void set_frame(WindowId window, const Rect& frame, bool animate) override;
  Level level(WindowId window) override;
  void set_level(WindowId window, Level level) override;
  void set_behaviour(WindowId window, Behaviour behaviour) override;
  void make_key_and_order_front(WindowId window) override;
  void order_front_regardless(WindowId window) override;
  void order_back(WindowId window) override;
  void close(WindowId window) override;

  void set_activation_policy(ActivationPolicy policy) override;
  void activate() override;
  void terminate() override;

  std::optional<Application> frontmost_application() override;
  ObserverId observe_activation(std::function<void()> activated) override;
  void remove_activation_observer(ObserverId observer) override;
  bool reduce_motion() override { return false; }

  // The monitors, each visible frame the monitor within _NET_WORKAREA.
  std::vector<Screen> screens() override;
  // The clients front to back (_NET_CLIENT_LIST_STACKING), desktop and dock windows left out;
  // layer 3 for _NET_WM_STATE_ABOVE, else 0; bounds in global points.
  std::vector<ListedWindow> window_list() override;

 private:
  struct Shown;
  struct Session;

  // The live session, connected afresh when there is none or it broke. REQUIRES: the main thread.
  Session* session();
  Shown* shown(WindowId window);
  void draw();
  // A left press at (x, y) of the window: an "Allow…" button's click, else a move.
  void press_at(int32_t x, int32_t y, uint32_t root_x, uint32_t root_y);
  // Sends a client message about our window to the root, as EWMH has clients ask.
  void ask(const char* type, std::vector<uint32_t> data);
  void set_states();
  // The window's _NET_FRAME_EXTENTS (left, right, top, bottom), zero when none; `ask_first`
  // asks the window manager for them first (_NET_REQUEST_FRAME_EXTENTS) and waits a little.
  std::array<uint32_t, 4> frame_extents(bool ask_first);
  // A Return key: the default "Allow…" button's click.
  void press_return();
  void map();
  void stack(uint32_t mode);
  // The first screen's height, which turns global points into host coordinates.
  double first_height();
  // The root position of global point (0, 0).
  std::pair<int32_t, int32_t> origin();
  void activated(int32_t pid);

  MainQueue& main_;
  X11Workspace& workspace_;
  X11Connection connection_;
  std::unique_ptr<Session> session_;
  // The window, open or (closed_) kept withdrawn until the next is made.
  std::unique_ptr<Shown> shown_;
  bool closed_ = false;
  WindowId last_window_ = 0;
  ActivationPolicy policy_ = ActivationPolicy::kRegular;
  ActivationObservers observers_;
  std::optional<int32_t> active_pid_;
};

}  // namespace tessavant::computer_use
