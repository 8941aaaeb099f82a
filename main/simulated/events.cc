#include "main/simulated/events.h"

#include <nlohmann/json.hpp>

namespace tessavant::computer_use {

// An event made but not yet posted; posting hands it back to the event system that made it.
class SimulatedEvents::Created final : public Event {
 public:
  Created(SimulatedEvents& events, std::variant<Mouse, Keyboard, Scroll> made)
      : events_(events), event_{std::move(made), {}, {}, {}} {}

  void set_click_state(int64_t clicks) override { event_.click_state = clicks; }
  void set_flags(EventFlags flags) override { event_.flags = flags; }
  void set_unicode(std::u16string_view units) override { event_.unicode = std::u16string(units); }
  void post() override { events_.post(event_); }

 private:
  SimulatedEvents& events_;
  Posted event_;
};

std::optional<Point> SimulatedEvents::current_location() {
  if (refusing_) return std::nullopt;
  return desktop_.with([](const Desktop::State& state) { return state.pointer; });
}

std::unique_ptr<Event> SimulatedEvents::mouse(MouseEventType type, Point point, uint32_t button) {
  if (refusing_) return nullptr;
  return std::make_unique<Created>(*this, Mouse{type, point, button});
}

std::unique_ptr<Event> SimulatedEvents::keyboard(uint16_t code, bool down) {
  if (refusing_) return nullptr;
  return std::make_unique<Created>(*this, Keyboard{code, down});
}

std::unique_ptr<Event> SimulatedEvents::scroll_lines(int32_t wheel1, int32_t wheel2) {
  if (refusing_) return nullptr;
  return std::make_unique<Created>(*this, Scroll{wheel1, wheel2});
}

std::vector<SimulatedEvents::Posted> SimulatedEvents::posted() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

void SimulatedEvents::post(const Posted& event) {
  std::lock_guard lock(mutex_);
  if (const auto* mouse = std::get_if<Mouse>(&event.made)) {
    desktop_.with([&](Desktop::State& state) { state.pointer = mouse->point; });
  }
  posted_.push_back(event);
  nlohmann::json entry = to_json(event);
  entry["what"] = "event";
  journal_.record(entry);
}

nlohmann::json to_json(const SimulatedEvents::Posted& event) {
  nlohmann::json out;
  if (const auto* mouse = std::get_if<SimulatedEvents::Mouse>(&event.made)) {
    out = {{"event", "mouse"},
           {"type", static_cast<uint32_t>(mouse->type)},
           {"x", mouse->point.x},
           {"y", mouse->point.y},
           {"button", mouse->button}};
  } else if (const auto* key = std::get_if<SimulatedEvents::Keyboard>(&event.made)) {
    out = {{"event", "keyboard"}, {"code", key->code}, {"down", key->down}};
  } else {
    const auto& scroll = std::get<SimulatedEvents::Scroll>(event.made);
    out = {{"event", "scroll"}, {"wheel1", scroll.wheel1}, {"wheel2", scroll.wheel2}};
  }
  if (event.click_state) out["clickState"] = *event.click_state;
  if (event.flags) out["flags"] = *event.flags;
  if (event.unicode) {
    nlohmann::json units = nlohmann::json::array();
    for (const char16_t unit : *event.unicode) units.push_back(static_cast<uint16_t>(unit));
    out["unicode"] = std::move(units);
  }
  return out;
}

std::ostream& operator<<(std::ostream& os, const SimulatedEvents::Posted& event) {
  return os << to_json(event).dump();
}

}  // namespace tessavant::computer_use
