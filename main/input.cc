#include "main/input.h"

#include <fmt/format.h>

#include <variant>

#include "main/unicode.h"

namespace tessavant::computer_use {
namespace {

// Pauses after each step, in seconds; a text pauses after each character.
constexpr double kMovePause = 0.02;
constexpr double kButtonPause = 0.03;
constexpr double kKeyPause = 0.01;
constexpr double kCharacterPause = 0.004;
constexpr double kScrollPause = 0.02;

// Text goes as key events of this code that carry the characters they type.
constexpr uint16_t kTextKeyCode = 0;

uint32_t button_number(Button button) {
  return static_cast<uint32_t>(button);
}

MouseEventType drag_type(std::optional<Button> held) {
  if (!held) return MouseEventType::kMoved;
  switch (*held) {
    case Button::kLeft:
      return MouseEventType::kLeftDragged;
    case Button::kRight:
      return MouseEventType::kRightDragged;
    case Button::kMiddle:
      return MouseEventType::kOtherDragged;
  }
  return MouseEventType::kMoved;
}

MouseEventType button_type(Button button, bool down) {
  switch (button) {
    case Button::kLeft:
      return down ? MouseEventType::kLeftDown : MouseEventType::kLeftUp;
    case Button::kRight:
      return down ? MouseEventType::kRightDown : MouseEventType::kRightUp;
    case Button::kMiddle:
      return down ? MouseEventType::kOtherDown : MouseEventType::kOtherUp;
  }
  return MouseEventType::kLeftUp;
}

}  // namespace

quom::Result<void, Failure> Input::run(const std::vector<Step>& steps) {
  for (const Step& step : steps) {
    const auto* key = std::get_if<KeyStep>(&step);
    if (key && !key_code(key->key))
      return quom::err(Failure{fmt::format("Unknown key \"{}\".", key->key)});
  }
  std::lock_guard lock(state_.posting);
  Point current = events_.current_location().value_or(Point{});
  for (const Step& step : steps) {
    if (const auto* move = std::get_if<MoveStep>(&step)) {
      post_move(*move, current);
    } else if (const auto* button = std::get_if<ButtonStep>(&step)) {
      post_button(*button, current);
    } else if (const auto* key = std::get_if<KeyStep>(&step)) {
      post_key(key->key, key->down);
    } else if (const auto* text = std::get_if<TextStep>(&step)) {
      post_text(*text);
    } else {
      post_scroll(std::get<ScrollStep>(step));
    }
  }
  return {};
}

void Input::post_key(std::string_view name, bool down) {
  if (const std::optional<EventFlags> mask = modifier_mask(name)) {
    if (down) {
      state_.flags |= *mask;
    } else {
      state_.flags &= ~*mask;
    }
  }
  if (auto event = events_.keyboard(key_code(name).value(), down)) {
    event->set_flags(state_.flags);
    event->post();
  }
  clock_.sleep(kKeyPause);
}

void Input::post_move(const MoveStep& move, Point& current) {
  current = Point{move.x, move.y};
  const std::optional<Button> held = state_.held;
  if (auto event = events_.mouse(drag_type(held), current,
                                 held ? button_number(*held) : button_number(Button::kLeft))) {
    event->set_flags(state_.flags);
    event->post();
  }
  clock_.sleep(kMovePause);
}

void Input::post_button(const ButtonStep& step, Point current) {
  if (auto event =
          events_.mouse(button_type(step.button, step.down), current, button_number(step.button))) {
    event->set_click_state(step.clicks);
    event->set_flags(state_.flags);
    event->post();
  }
  state_.held = step.down ? std::optional<Button>(step.button) : std::nullopt;
  clock_.sleep(kButtonPause);
}

void Input::post_text(const TextStep& step) {
  events_.begin_text(utf16_units(step.text));
  for_each_grapheme_cluster(step.text, [this](std::string_view character) {
    const std::u16string units = utf16_units(character);
    for (const bool down : {true, false}) {
      if (auto event = events_.keyboard(kTextKeyCode, down)) {
        event->set_unicode(units);
        event->post();
      }
    }
    clock_.sleep(kCharacterPause);
  });
  events_.end_text();
}

void Input::post_scroll(const ScrollStep& step) {
  if (auto event = events_.scroll_lines(step.lines, step.columns)) event->post();
  clock_.sleep(kScrollPause);
}

}  // namespace tessavant::computer_use
