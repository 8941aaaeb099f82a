#include "main/guide.h"

#include <algorithm>

#include "base/panic.h"

namespace tessavant::computer_use {
namespace {

constexpr double kFollowSeconds = 0.5;
// The user closed the guide: offers leave it closed this long.
constexpr double kOfferPauseSeconds = 120;
constexpr double kGap = 12;
constexpr double kSidebarWidth = 200;
constexpr std::string_view kSettingsBundle = "com.apple.systempreferences";

}  // namespace

struct Guide::Window {
  GuideHost::WindowId id = 0;
  std::unique_ptr<GuideView> view;
};

std::optional<Rect> settings_frame(const std::optional<GuideHost::Application>& frontmost,
                                   const std::vector<GuideHost::ListedWindow>& windows,
                                   const std::vector<GuideHost::Screen>& screens) {
  if (!frontmost || frontmost->bundle_identifier != kSettingsBundle) return std::nullopt;
  std::optional<Rect> largest;
  for (const GuideHost::ListedWindow& w : windows) {
    if (w.owner_pid != frontmost->pid || w.layer != 0 || !w.bounds) continue;
    if (!largest || w.bounds->width * w.bounds->height > largest->width * largest->height)
      largest = w.bounds;
  }
  if (!largest) return std::nullopt;
  // The list's origin is the first screen's top left; screen coordinates count y up from its
  // bottom left.
  const double height = screens.empty() ? 0 : screens.front().frame.height;
  largest->y = height - largest->max_y();
  return largest;
}

std::optional<Rect> place_beside(const Rect& settings, const Rect& window,
                                 const std::vector<GuideHost::Screen>& screens) {
  const double y = settings.max_y() - window.height;
  const Rect right{settings.max_x() + kGap, y, window.width, window.height};
  for (const GuideHost::Screen& screen : screens) {
    if (screen.visible_frame.contains(right)) return right;
  }
  for (const GuideHost::Screen& screen : screens) {
    const Rect& visible = screen.visible_frame;
    const double x = std::min(visible.max_x() - window.width,
                              std::max(visible.min_x(), settings.min_x() - kGap - window.width));
    const Rect left{x, y, window.width, window.height};
    if (visible.contains(left) && !over_sidebar(left, settings)) return left;
  }
  return std::nullopt;
}

bool over_sidebar(const Rect& frame, const Rect& settings) {
  return frame.intersects(Rect{settings.x, settings.y, kSidebarWidth, settings.height});
}

Guide::Guide(GuideHost& host, MainQueue& main, Clock& clock, Permissions& permissions,
             std::function<void()> quit_when_idle)
    : host_(host),
      main_(main),
      clock_(clock),
      permissions_(permissions),
      quit_when_idle_(std::move(quit_when_idle)),
      self_(this, [](Guide*) {}) {}

Guide::~Guide() {
  if (observer_) host_.remove_activation_observer(*observer_);
}

std::optional<GuideHost::WindowId> Guide::window() const {
  if (!window_) return std::nullopt;
  return window_->id;
}

GuideView* Guide::view() const {
  return window_ ? window_->view.get() : nullptr;
}

void Guide::show(bool quit_on_close) {
  QUOM_CHECK(main_.is_main());
  quit_on_close_ = quit_on_close_ || quit_on_close;
  present();
  host_.make_key_and_order_front(window_->id);
  host_.activate();
}

void Guide::offer() {
  QUOM_CHECK(main_.is_main());
  if (!window_ && closed_at_ && clock_.now() - *closed_at_ < kOfferPauseSeconds) return;
  present();
  follow();
  if (!settings() || host_.level(window_->id) == GuideHost::Level::kFloating) {
    host_.order_front_regardless(window_->id);
  } else {
    host_.order_back(window_->id);
  }
}

void Guide::follow() {
  QUOM_CHECK(main_.is_main());
  if (!window_) return;
  const GuideHost::WindowId id = window_->id;
  const std::optional<Rect> s = settings();
  if (!s) {
    host_.set_level(id, GuideHost::Level::kNormal);
    host_.set_behaviour(id, GuideHost::Behaviour::kDefault);
    return;
  }
  if (beside_ != s) {
    if (const auto place = place_beside(*s, host_.frame(id), host_.screens())) {
      beside_ = s;
      host_.set_frame(id, *place, !host_.reduce_motion());
    }
  }
  if (over_sidebar(host_.frame(id), *s)) {
    host_.set_level(id, GuideHost::Level::kNormal);
    host_.set_behaviour(id, GuideHost::Behaviour::kDefault);
  } else {
    host_.set_level(id, GuideHost::Level::kFloating);
    host_.set_behaviour(id, GuideHost::Behaviour::kJoinsAllSpaces);
  }
}

void Guide::window_will_close() {
  QUOM_CHECK(main_.is_main());
  window_.reset();
  beside_.reset();
  following_.reset();
  if (observer_) host_.remove_activation_observer(*observer_);
  observer_.reset();
  closed_at_ = clock_.now();
  if (quit_on_close_) {
    host_.terminate();
  } else if (permissions_.requested().contains(Permission::kScreen) &&
             !Permission(Permission::kScreen).granted(permissions_.service())) {
    // Screen recording takes effect only in a new process.
    quit_when_idle_();
  } else {
    host_.set_activation_policy(GuideHost::ActivationPolicy::kAccessory);
  }
}

void Guide::present() {
  if (!window_) make_window();
  host_.set_activation_policy(GuideHost::ActivationPolicy::kRegular);
}

void Guide::make_window() {
  auto window = std::make_shared<Window>();
  window->view = std::make_unique<GuideView>(
      permissions_, main_,
      [guide = std::weak_ptr<Guide>(self_), weak = std::weak_ptr<Window>(window)] {
        const std::shared_ptr<Guide> g = guide.lock();
        const std::shared_ptr<Window> w = weak.lock();
        if (g && w && g->window_ == w) g->host_.close(w->id);
      });
  window->id =
      host_.create(GuideView::kTitle, *window->view, [guide = std::weak_ptr<Guide>(self_)] {
        if (const std::shared_ptr<Guide> g = guide.lock()) g->window_will_close();
      });
  window_ = std::move(window);
  observer_ = host_.observe_activation([this] { follow(); });
  following_.emplace(main_, kFollowSeconds, [this] { follow(); });
}

std::optional<Rect> Guide::settings() {
  return settings_frame(host_.frontmost_application(), host_.window_list(), host_.screens());
}

}  // namespace tessavant::computer_use
