#include "main/simulated/guide_host.h"

#include <nlohmann/json.hpp>

#include "base/panic.h"

namespace tessavant::computer_use {
namespace {

using nlohmann::json;

json rect_json(const Rect& r) {
  return {{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}};
}

const char* level_name(GuideHost::Level level) {
  return level == GuideHost::Level::kNormal ? "normal" : "floating";
}

const char* behaviour_name(GuideHost::Behaviour behaviour) {
  return behaviour == GuideHost::Behaviour::kDefault ? "default" : "joins-all-spaces";
}

// A rectangle of the desktop (origin at the first display's top left) in screen coordinates.
Rect flipped(const Rect& r, double first_height) {
  return Rect{r.x, first_height - r.max_y(), r.width, r.height};
}

}  // namespace

SimulatedGuideHost::SimulatedGuideHost(Desktop& desktop, Journal& journal, MainQueue& main,
                                       int32_t own_pid)
    : desktop_(desktop), journal_(journal), main_(main), own_pid_(own_pid) {}

SimulatedGuideHost::WindowRecord& SimulatedGuideHost::record(WindowId window) {
  QUOM_CHECK(main_.is_main());
  QUOM_CHECK(window_ && window_->id == window);
  return *window_;
}

void SimulatedGuideHost::journal_window(WindowId window, const char* key, const json& value) {
  journal_.record({{"what", "window"}, {"window", window}, {key, value}});
}

GuideHost::WindowId SimulatedGuideHost::create(std::string_view title, const GuideView&,
                                               std::function<void()> will_close) {
  QUOM_CHECK(main_.is_main());
  QUOM_CHECK(!window_);
  const std::vector<Screen> all = screens();
  const Rect visible = all.empty() ? Rect{} : all.front().visible_frame;
  WindowRecord w;
  w.id = ++last_window_;
  w.title = std::string(title);
  w.frame = Rect{visible.x + (visible.width - kViewWidth) / 2,
                 visible.y + (visible.height - kViewHeight) / 2, kViewWidth, kViewHeight};
  w.will_close = std::move(will_close);
  journal_.record(
      {{"what", "window"}, {"window", w.id}, {"create", rect_json(w.frame)}, {"title", w.title}});
  window_ = std::move(w);
  return window_->id;
}

Rect SimulatedGuideHost::frame(WindowId window) {
  return record(window).frame;
}

void SimulatedGuideHost::set_frame(WindowId window, const Rect& frame, bool animate) {
  record(window).frame = frame;
  journal_.record(
      {{"what", "window"}, {"window", window}, {"frame", rect_json(frame)}, {"animate", animate}});
}

GuideHost::Level SimulatedGuideHost::level(WindowId window) {
  return record(window).level;
}

void SimulatedGuideHost::set_level(WindowId window, Level level) {
  if (record(window).set_level(level)) journal_window(window, "level", level_name(level));
}

void SimulatedGuideHost::set_behaviour(WindowId window, Behaviour behaviour) {
  if (record(window).set_behaviour(behaviour))
    journal_window(window, "behaviour", behaviour_name(behaviour));
}

void SimulatedGuideHost::make_key_and_order_front(WindowId window) {
  record(window);
  journal_window(window, "order", "key-front");
}

void SimulatedGuideHost::order_front_regardless(WindowId window) {
  record(window);
  journal_window(window, "order", "front-regardless");
}

void SimulatedGuideHost::order_back(WindowId window) {
  record(window);
  journal_window(window, "order", "back");
}

void SimulatedGuideHost::close(WindowId window) {
  QUOM_CHECK(main_.is_main());
  if (!window_ || window_->id != window) return;
  journal_window(window, "close", true);
  // The notice comes while the window still exists, as the platform's delegate gets it.
  const std::function<void()> will_close = window_->will_close;
  if (will_close) will_close();
  window_.reset();
}

void SimulatedGuideHost::set_activation_policy(ActivationPolicy policy) {
  QUOM_CHECK(main_.is_main());
  if (policy_ == policy) return;
  policy_ = policy;
  journal_.record({{"what", "policy"},
                   {"policy", policy == ActivationPolicy::kRegular ? "regular" : "accessory"}});
}

void SimulatedGuideHost::activate() {
  activate_application(own_pid_);
}

void SimulatedGuideHost::terminate() {
  main_.terminate();
}

std::optional<GuideHost::Application> SimulatedGuideHost::frontmost_application() {
  return desktop_.with([](const Desktop::State& state) -> std::optional<Application> {
    if (!state.frontmost) return std::nullopt;
    Application front{std::nullopt, *state.frontmost};
    for (const Desktop::Application& app : state.applications) {
      if (app.pid == front.pid) front.bundle_identifier = app.bundle_identifier;
    }
    return front;
  });
}

GuideHost::ObserverId SimulatedGuideHost::observe_activation(std::function<void()> activated) {
  QUOM_CHECK(main_.is_main());
  return observers_.add(std::move(activated));
}

void SimulatedGuideHost::remove_activation_observer(ObserverId observer) {
  QUOM_CHECK(main_.is_main());
  observers_.remove(observer);
}

std::vector<GuideHost::Screen> SimulatedGuideHost::screens() {
  return desktop_.with([](const Desktop::State& state) {
    std::vector<Screen> screens;
    const double height = state.displays.empty() ? 0 : state.displays.front().frame.height;
    for (const Desktop::Display& d : state.displays)
      screens.push_back({flipped(d.frame, height), flipped(d.visible_frame, height)});
    return screens;
  });
}

std::vector<GuideHost::ListedWindow> SimulatedGuideHost::window_list() {
  return desktop_.with([](const Desktop::State& state) {
    std::vector<ListedWindow> list;
    for (auto w = state.windows.rbegin(); w != state.windows.rend(); ++w) {
      if (w->on_screen && w->layer >= 0) list.push_back({w->owner_pid, w->layer, w->bounds});
    }
    return list;
  });
}

void SimulatedGuideHost::activate_application(int32_t pid) {
  desktop_.with([pid](Desktop::State& state) { state.frontmost = pid; });
  // Observers removed before the notice arrives are not told.
  main_.post([this] { observers_.notify(); });
}

}  // namespace tessavant::computer_use
