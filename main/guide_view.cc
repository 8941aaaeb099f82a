#include "main/guide_view.h"

#include <algorithm>

namespace tessavant::computer_use {
namespace {

constexpr double kTickSeconds = 0.5;
constexpr double kCloseSeconds = 1.5;

std::string upper_first(std::string_view text) {
  std::string out(text);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z')
    out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

}  // namespace

GuideView::GuideView(Permissions& permissions, MainQueue& main, std::function<void()> close)
    : permissions_(permissions),
      main_(main),
      close_(std::move(close)),
      granted_(check()),
      ticks_(main, kTickSeconds, [this] { tick(); }) {}

std::map<Permission, bool> GuideView::check() const {
  std::map<Permission, bool> now;
  for (Permission p : Permission::all()) now[p] = p.granted(permissions_.service());
  return now;
}

bool GuideView::ready() const {
  return std::all_of(granted_.begin(), granted_.end(),
                     [](const auto& entry) { return entry.second; });
}

std::string_view GuideView::heading() const {
  return ready() ? "Agents can use this Mac" : "Let agents use this Mac";
}

std::string_view GuideView::explanation() const {
  if (asked_.contains(Permission::kScreen) && !granted_.at(Permission::kScreen)) {
    return "Once it is on, macOS asks to quit and reopen Tessavant Computer Use. Tessavant keeps "
           "running.";
  }
  return "Tessavant agents see the screen and use the mouse and keyboard through this app, each "
         "time with your approval.";
}

std::vector<GuideView::Row> GuideView::rows() const {
  std::vector<Row> rows;
  bool default_taken = false;
  for (Permission p : Permission::all()) {
    const bool granted = granted_.at(p);
    Row row{p, std::string(p.title()), upper_first(p.purpose()), std::string(p.symbol())};
    row.allow_visible = !granted;
    row.allow_default = !granted && !default_taken;
    default_taken = default_taken || !granted;
    row.allowed_visible = granted;
    rows.push_back(std::move(row));
  }
  return rows;
}

void GuideView::allow(Permission p) {
  asked_.insert(p);
  permissions_.request(p);
}

void GuideView::tick() {
  const bool was_ready = ready();
  granted_ = check();
  if (ready() && !was_ready) main_.post_after(kCloseSeconds, close_);
}

}  // namespace tessavant::computer_use
