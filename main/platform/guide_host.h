// GuideHost: the window, application and workspace services the guide window uses. Screen
// coordinates have their origin at the bottom left of the first screen, y pointing up; the window
// list's bounds have theirs at the top left. Every call runs on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/geometry.h"

namespace tessavant::computer_use {

class GuideView;

class GuideHost {
 public:
  using WindowId = uint64_t;
  using ObserverId = uint64_t;

  enum class Level { kNormal, kFloating };
  enum class Behaviour { kDefault, kJoinsAllSpaces };
  enum class ActivationPolicy { kRegular, kAccessory };

  struct Application {
    std::optional<std::string> bundle_identifier;
    int32_t pid = 0;
  };

  struct Screen {
    Rect frame;
    Rect visible_frame;
  };

  // One entry of the window list.
  struct ListedWindow {
    int32_t owner_pid = 0;
    int32_t layer = 0;
    // None when the entry's bounds cannot be read.
    std::optional<Rect> bounds;
  };

  virtual ~GuideHost() = default;

  // The window: titled `title` with the title hidden over a transparent title bar, closable,
  // moved by its background, kept when closed, without minimise and zoom buttons; `view` as its
  // content at the view's fitting size; at the normal level with the default collection
  // behaviour; centred on the screen, but not yet ordered in. `will_close` runs when the window is
  // about to close, by close() or by the user.
  virtual WindowId create(std::string_view title, const GuideView& view,
                          std::function<void()> will_close) = 0;
  virtual Rect frame(WindowId window) = 0;
  // Moves and redraws the window, animated when `animate`.
  virtual void set_frame(WindowId window, const Rect& frame, bool animate) = 0;
  virtual Level level(WindowId window) = 0;
  virtual void set_level(WindowId window, Level level) = 0;
  virtual void set_behaviour(WindowId window, Behaviour behaviour) = 0;
  virtual void make_key_and_order_front(WindowId window) = 0;
  // Orders the window in front whichever application is active.
  virtual void order_front_regardless(WindowId window) = 0;
  virtual void order_back(WindowId window) = 0;
  // Runs the window's `will_close`, then takes the window away. A window already closed is left.
  virtual void close(WindowId window) = 0;

  // The application.
  virtual void set_activation_policy(ActivationPolicy policy) = 0;
  virtual void activate() = 0;
  // Ends the application: the main thread's run returns.
  virtual void terminate() = 0;

  // The workspace.
  virtual std::optional<Application> frontmost_application() = 0;
  // `activated` runs, on the main thread and later, after each activation of an application.
  virtual ObserverId observe_activation(std::function<void()> activated) = 0;
  virtual void remove_activation_observer(ObserverId observer) = 0;
  // The user asked the system to reduce motion.
  virtual bool reduce_motion() = 0;

  // The screens in the platform's order, the first holding the menu bar.
  virtual std::vector<Screen> screens() = 0;
  // The on-screen windows front to back, desktop elements excluded.
  virtual std::vector<ListedWindow> window_list() = 0;
};

}  // namespace tessavant::computer_use
