// Guide: the controller of the guide window, the app's only window. It explains what the app is
// for, leads the user through granting the permissions, places itself beside System Settings while
// that is in front, and decides what closing it means: the app ends (the guide copy), ends once
// idle (screen recording asked for and not yet in effect), or goes back to the background.
//
//   Guide guide(host, main, clock, permissions, [&] { app.quit_when_idle(); });
//   guide.show(/*quit_on_close=*/true);
//
// Everything here runs on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "main/geometry.h"
#include "main/guide_control.h"
#include "main/guide_view.h"
#include "main/permission.h"
#include "main/platform/clock.h"
#include "main/platform/guide_host.h"
#include "main/platform/main_queue.h"
#include "main/repeating_timer.h"

namespace tessavant::computer_use {

class Guide final : public GuideControl {
 public:
  // `quit_when_idle` ends the app once no request runs.
  Guide(GuideHost& host, MainQueue& main, Clock& clock, Permissions& permissions,
        std::function<void()> quit_when_idle);
  ~Guide() override;
  Guide(const Guide&) = delete;
  Guide& operator=(const Guide&) = delete;

  // Presents the window in front as the key window and activates the app.
  void show(bool quit_on_close) override;
  // Presents the window beside System Settings, unless the user closed it less than 120 s ago.
  void offer() override;
  // Places the window beside System Settings while that is in front; run by a 0.5 s timer and at
  // every activation of an application while the window exists.
  void follow();
  // The window is about to close.
  void window_will_close();

  std::optional<GuideHost::WindowId> window() const;
  // The view in the window; none without one.
  GuideView* view() const;
  bool quit_on_close() const { return quit_on_close_; }
  // The System Settings frame the window was last placed beside.
  const std::optional<Rect>& beside() const { return beside_; }
  const std::optional<double>& closed_at() const { return closed_at_; }

 private:
  struct Window;

  void present();
  void make_window();
  // The frame of the System Settings window in screen coordinates, or none.
  std::optional<Rect> settings();

  GuideHost& host_;
  MainQueue& main_;
  Clock& clock_;
  Permissions& permissions_;
  const std::function<void()> quit_when_idle_;
  // The only owner of the window's record: the view's close action holds it weakly.
  std::shared_ptr<Window> window_;
  bool quit_on_close_ = false;
  std::optional<RepeatingTimer> following_;
  std::optional<GuideHost::ObserverId> observer_;
  std::optional<Rect> beside_;
  std::optional<double> closed_at_;
  // Owns nothing: lets the view's close action hold the guide weakly.
  std::shared_ptr<Guide> self_;
};

// The placement rules, apart from the services they read.

// The largest window of the frontmost application when that is System Settings (the first of equal
// areas; windows of other layers or without bounds left out), turned into screen coordinates.
std::optional<Rect> settings_frame(const std::optional<GuideHost::Application>& frontmost,
                                   const std::vector<GuideHost::ListedWindow>& windows,
                                   const std::vector<GuideHost::Screen>& screens);
// Where a window of `window`'s size goes beside `settings`: to its right when a screen's visible
// frame holds it there, else to its left on the first screen where it fits without covering the
// sidebar; none when neither.
std::optional<Rect> place_beside(const Rect& settings, const Rect& window,
                                 const std::vector<GuideHost::Screen>& screens);
// `frame` covers some of the leftmost 200 points of `settings`, its sidebar.
bool over_sidebar(const Rect& frame, const Rect& settings);

}  // namespace tessavant::computer_use
