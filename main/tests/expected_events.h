// Posted events as tests expect them, with the flags of the modifiers they name.
#pragma once

#include <optional>
#include <string>

#include "main/simulated/events.h"

namespace tessavant::computer_use::testing {

using Posted = SimulatedEvents::Posted;

inline constexpr EventFlags kCmd = 0x100000;
inline constexpr EventFlags kShift = 0x20000;

// A key event carrying `flags`.
inline Posted key(uint16_t code, bool down, EventFlags flags) {
  return {SimulatedEvents::Keyboard{code, down}, std::nullopt, flags, std::nullopt};
}

// A move or drag carrying `flags`.
inline Posted move(MouseEventType type, Point point, uint32_t button, EventFlags flags = 0) {
  return {SimulatedEvents::Mouse{type, point, button}, std::nullopt, flags, std::nullopt};
}

// A button event with its click state, carrying `flags`.
inline Posted press(MouseEventType type, Point point, uint32_t button, int64_t clicks,
                    EventFlags flags = 0) {
  return {SimulatedEvents::Mouse{type, point, button}, clicks, flags, std::nullopt};
}

// A key event of a text, without flags.
inline Posted character(bool down, std::u16string units) {
  return {SimulatedEvents::Keyboard{0, down}, std::nullopt, std::nullopt, std::move(units)};
}

inline Posted scroll(int32_t wheel1, int32_t wheel2) {
  return {SimulatedEvents::Scroll{wheel1, wheel2}, std::nullopt, std::nullopt, std::nullopt};
}

}  // namespace tessavant::computer_use::testing
