// Desktop: the simulated machine's applications, displays, windows and pointer, behind one lock.
// The simulated facilities read and change it as the platform's services would.
//
// Coordinates are global points with the origin at the top left of the first display; the
// facilities convert where the platform's own interfaces do.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "main/geometry.h"
#include "main/json_read.h"

namespace tessavant::computer_use {

class Desktop {
 public:
  enum class Policy { kRegular, kAccessory, kProhibited };

  struct Application {
    int32_t pid = 0;
    std::optional<std::string> name;
    std::optional<std::string> bundle_identifier;
    Policy policy = Policy::kRegular;
  };

  struct Colour {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    friend bool operator==(const Colour&, const Colour&) = default;
  };

  struct Display {
    uint32_t id = 0;
    Rect frame;
    Rect visible_frame;
    // What the display shows where no window is.
    Colour colour{};
  };

  struct Window {
    uint32_t number = 0;
    int32_t owner_pid = 0;
    Rect bounds;
    int32_t layer = 0;
    bool on_screen = true;
    Colour colour;
  };

  struct State {
    std::vector<Application> applications;  // in launch order
    std::optional<int32_t> frontmost;       // a pid
    std::vector<Display> displays;          // the first is the main display
    std::vector<Window> windows;            // back to front
    Point pointer;
  };

  // An empty machine: no application, display or window.
  Desktop() = default;
  explicit Desktop(State state) : state_(std::move(state)) {}
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // The fixture's "apps", "frontmost", "displays", "windows" and "pointer" (see desktop.cc).
  static Decoded<State> parse(const JsonObject& fixture);

  // Runs `f` on the state under the lock and returns what it returns. `f` must not block.
  template <class F>
  auto with(F f) {
    std::lock_guard lock(mutex_);
    return f(state_);
  }

  State snapshot() const {
    std::lock_guard lock(mutex_);
    return state_;
  }

 private:
  mutable std::mutex mutex_;
  State state_;
};

}  // namespace tessavant::computer_use
