#include "main/step.h"

#include <fmt/format.h>

namespace tessavant::computer_use {
namespace {

Decoded<Button> decode_button(const JsonValue& value) {
  const std::string name = QUOM_TRY(value.string());
  if (name == "left") return Button::kLeft;
  if (name == "right") return Button::kRight;
  if (name == "middle") return Button::kMiddle;
  return quom::err(value.error("is not \"left\", \"right\" or \"middle\"."));
}

}  // namespace

Decoded<Step> decode_step(const JsonValue& value) {
  const JsonObject step = QUOM_TRY(value.object());
  // Held as a Result rather than through QUOM_TRY, which g++ 12 misreads as possibly unset here.
  const Decoded<std::string> read_type = step["type"].string();
  if (!read_type.ok()) return quom::err(read_type.error());
  const std::string& type = *read_type;
  if (type == "move") {
    MoveStep move;
    move.x = QUOM_TRY(step["x"].number());
    move.y = QUOM_TRY(step["y"].number());
    return move;
  }
  if (type == "button") {
    ButtonStep button;
    button.button = QUOM_TRY(decode_button(step["button"]));
    button.down = QUOM_TRY(step["down"].boolean());
    button.clicks = QUOM_TRY(step["clicks"].int64());
    return button;
  }
  if (type == "key") {
    KeyStep key;
    key.key = QUOM_TRY(step["key"].string());
    key.down = QUOM_TRY(step["down"].boolean());
    return key;
  }
  if (type == "text") return TextStep{QUOM_TRY(step["text"].string())};
  if (type == "scroll") {
    ScrollStep scroll;
    scroll.lines = QUOM_TRY(step["lines"].int32());
    scroll.columns = QUOM_TRY(optional(step["columns"], &JsonValue::int32)).value_or(0);
    return scroll;
  }
  return quom::err(DecodeError::of(Failure{fmt::format("Unknown input step \"{}\".", type)}));
}

}  // namespace tessavant::computer_use
