// The steps of an "input" request: what each one does, decoded from one JSON object whose "type"
// names its kind.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "main/json_read.h"

namespace tessavant::computer_use {

// Mouse buttons with the event system's button numbers.
enum class Button : uint8_t { kLeft = 0, kRight = 1, kMiddle = 2 };

// "move": the pointer to (x, y) in global points.
struct MoveStep {
  double x = 0;
  double y = 0;
  friend bool operator==(const MoveStep&, const MoveStep&) = default;
};

// "button": press (`down`) or release a button where the pointer is.
struct ButtonStep {
  Button button = Button::kLeft;
  bool down = false;
  int64_t clicks = 0;
  friend bool operator==(const ButtonStep&, const ButtonStep&) = default;
};

// "key": press or release one key of the key table, by name.
struct KeyStep {
  std::string key;
  bool down = false;
  friend bool operator==(const KeyStep&, const KeyStep&) = default;
};

// "text": type the text character by character.
struct TextStep {
  std::string text;
  friend bool operator==(const TextStep&, const TextStep&) = default;
};

// "scroll": by whole lines, vertically and horizontally.
struct ScrollStep {
  int32_t lines = 0;
  int32_t columns = 0;
  friend bool operator==(const ScrollStep&, const ScrollStep&) = default;
};

using Step = std::variant<MoveStep, ButtonStep, KeyStep, TextStep, ScrollStep>;

// Reads "type" first, then the kind's fields in the order above. An unknown type raises the Failure
// "Unknown input step \"{type}\".".
Decoded<Step> decode_step(const JsonValue& value);

}  // namespace tessavant::computer_use
