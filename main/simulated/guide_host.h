// SimulatedGuideHost: the guide window's services on the simulated desktop. It keeps one window
// record, journals what happens to it, and reads the applications, displays and windows of the
// desktop model.
//
// Journal entries, each with "what":"window" and the window's number as "window": {"create": RECT,
// "title"}, {"order": "key-front" | "front-regardless" | "back"}, {"frame": RECT, "animate"},
// {"level": "normal" | "floating"}, {"behaviour": "default" | "joins-all-spaces"} (these two only
// when they change) and {"close": true}; and {"what":"policy","policy":"regular" | "accessory"}
// when the activation policy changes. RECT is {"x", "y", "width", "height"} in screen coordinates.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "main/guide_window_state.h"
#include "main/platform/guide_host.h"
#include "main/platform/main_queue.h"
#include "main/simulated/desktop.h"
#include "main/simulated/journal.h"

namespace tessavant::computer_use {

class SimulatedGuideHost final : public GuideHost {
 public:
  // The view's fitting size: the stand-in lays nothing out.
  static constexpr double kViewWidth = 480;
  static constexpr double kViewHeight = 360;

  // The window as the stand-in keeps it.
  struct WindowRecord : GuideWindowState {
    std::string title;
    Rect frame;
  };

  // `own_pid` is the app's own process, which activate() brings to the front.
  SimulatedGuideHost(Desktop& desktop, Journal& journal, MainQueue& main, int32_t own_pid);

  // Centred in the first display's visible frame (at the origin without displays).
  // REQUIRES: no window is open.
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
  // Makes the app's own process frontmost.
  void activate() override;
  // Asks the main queue to end.
  void terminate() override;

  // The desktop's frontmost application, with the bundle identifier of its record if it has one.
  std::optional<Application> frontmost_application() override;
  ObserverId observe_activation(std::function<void()> activated) override;
  void remove_activation_observer(ObserverId observer) override;
  bool reduce_motion() override { return reduce_motion_; }

  // The displays, turned into screen coordinates with the first display's height.
  std::vector<Screen> screens() override;
  // The desktop's on-screen windows of layer 0 and above (below 0 are desktop elements), front to
  // back, with their bounds as the desktop has them.
  std::vector<ListedWindow> window_list() override;

  // Makes the application `pid` frontmost and tells the observers of it on the main queue.
  void activate_application(int32_t pid);
  void set_reduce_motion(bool reduce) { reduce_motion_ = reduce; }
  // The open window, if any.
  const std::optional<WindowRecord>& window() const { return window_; }
  // None until first set.
  std::optional<ActivationPolicy> policy() const { return policy_; }
  // How many activation observers there are.
  size_t observers() const { return observers_.size(); }

 private:
  WindowRecord& record(WindowId window);
  void journal_window(WindowId window, const char* key, const nlohmann::json& value);

  Desktop& desktop_;
  Journal& journal_;
  MainQueue& main_;
  const int32_t own_pid_;
  WindowId last_window_ = 0;
  std::optional<WindowRecord> window_;
  std::optional<ActivationPolicy> policy_;
  ActivationObservers observers_;
  bool reduce_motion_ = false;
};

}  // namespace tessavant::computer_use
