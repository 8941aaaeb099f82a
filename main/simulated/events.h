// SimulatedEvents: the event system of the simulated desktop. It records every posted event with
// each field that was set on it, in order, and journals it as {"what":"event", ...}. A posted
// mouse event moves the desktop's pointer, so a later fresh event reports the new position, as on
// the platform. The numbers are recorded as given; nothing is checked.
#pragma once

#include <atomic>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "main/platform/events.h"
#include "main/simulated/desktop.h"
#include "main/simulated/journal.h"

namespace tessavant::computer_use {

class SimulatedEvents final : public Events {
 public:
  struct Mouse {
    MouseEventType type = MouseEventType::kMoved;
    Point point;
    uint32_t button = 0;
    friend bool operator==(const Mouse&, const Mouse&) = default;
  };
  struct Keyboard {
    uint16_t code = 0;
    bool down = false;
    friend bool operator==(const Keyboard&, const Keyboard&) = default;
  };
  struct Scroll {
    int32_t wheel1 = 0;
    int32_t wheel2 = 0;
    friend bool operator==(const Scroll&, const Scroll&) = default;
  };

  // One posted event: how it was made, and each field set on it (none when never set, which
  // differs from a field set to 0).
  struct Posted {
    std::variant<Mouse, Keyboard, Scroll> made;
    std::optional<int64_t> click_state;
    std::optional<EventFlags> flags;
    std::optional<std::u16string> unicode;
    friend bool operator==(const Posted&, const Posted&) = default;
  };

  SimulatedEvents(Desktop& desktop, Journal& journal) : desktop_(desktop), journal_(journal) {}

  std::optional<Point> current_location() override;
  std::unique_ptr<Event> mouse(MouseEventType type, Point point, uint32_t button) override;
  std::unique_ptr<Event> keyboard(uint16_t code, bool down) override;
  std::unique_ptr<Event> scroll_lines(int32_t wheel1, int32_t wheel2) override;

  // While refusing, no event can be made: every creating call, current_location included, gives
  // none.
  void set_refusing(bool refusing) { refusing_ = refusing; }
  // Every event posted so far, in order.
  std::vector<Posted> posted() const;

 private:
  class Created;
  void post(const Posted& event);

  Desktop& desktop_;
  Journal& journal_;
  std::atomic<bool> refusing_ = false;
  mutable std::mutex mutex_;
  std::vector<Posted> posted_;
};

// The journal's form of a posted event, without "what": {"event": "mouse", "type", "x", "y",
// "button"} or {"event": "keyboard", "code", "down"} or {"event": "scroll", "wheel1", "wheel2"},
// with "clickState", "flags" and "unicode" (a list of UTF-16 units) when set.
nlohmann::json to_json(const SimulatedEvents::Posted& event);
std::ostream& operator<<(std::ostream& os, const SimulatedEvents::Posted& event);

}  // namespace tessavant::computer_use
