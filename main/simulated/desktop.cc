// The desktop's fixture sections:
//   "apps":      [{"pid", "name"?, "bundleIdentifier"?, "policy"?: "regular" | "accessory" |
//                 "prohibited"}]
//   "frontmost": a pid, or null
//   "displays":  [{"id", "frame": RECT, "visible"?: RECT (the frame when absent),
//                 "colour"?: [red, green, blue]}]
//   "windows":   [{"number", "pid", "bounds": RECT, "layer"?: 0, "onScreen"?: true,
//                 "colour"?: [red, green, blue]}], back to front
//   "pointer":   {"x", "y"}
// with RECT {"x", "y", "width", "height"}. Every section may be absent.
#include "main/simulated/desktop.h"

#include "main/request.h"

namespace tessavant::computer_use {
namespace {

Decoded<Desktop::Policy> parse_policy(const JsonValue& value) {
  const std::string name = QUOM_TRY(value.string());
  if (name == "regular") return Desktop::Policy::kRegular;
  if (name == "accessory") return Desktop::Policy::kAccessory;
  if (name == "prohibited") return Desktop::Policy::kProhibited;
  return quom::err(value.error("is not \"regular\", \"accessory\" or \"prohibited\"."));
}

Decoded<Desktop::Application> parse_application(const JsonValue& value) {
  const JsonObject object = QUOM_TRY(value.object());
  Desktop::Application app;
  app.pid = QUOM_TRY(object["pid"].int32());
  app.name = QUOM_TRY(optional(object["name"], &JsonValue::string));
  app.bundle_identifier = QUOM_TRY(optional(object["bundleIdentifier"], &JsonValue::string));
  app.policy =
      QUOM_TRY(optional(object["policy"], parse_policy)).value_or(Desktop::Policy::kRegular);
  return app;
}

Decoded<Desktop::Colour> parse_colour(const JsonValue& value);

Decoded<Desktop::Display> parse_display(const JsonValue& value) {
  const JsonObject object = QUOM_TRY(value.object());
  Desktop::Display display;
  display.id = QUOM_TRY(object["id"].uint32());
  display.frame = QUOM_TRY(decode_rect(object["frame"]));
  display.visible_frame =
      QUOM_TRY(optional(object["visible"], decode_rect)).value_or(display.frame);
  display.colour = QUOM_TRY(optional(object["colour"], parse_colour)).value_or(Desktop::Colour{});
  return display;
}

Decoded<Desktop::Colour> parse_colour(const JsonValue& value) {
  const std::vector<JsonValue> parts = QUOM_TRY(value.list());
  if (parts.size() != 3) return quom::err(value.error("is not a list of red, green and blue."));
  uint8_t channels[3];
  for (size_t i = 0; i < 3; ++i) {
    const int32_t channel = QUOM_TRY(parts[i].int32());
    if (channel < 0 || channel > 255) return quom::err(parts[i].error("is not from 0 to 255."));
    channels[i] = static_cast<uint8_t>(channel);
  }
  return Desktop::Colour{channels[0], channels[1], channels[2]};
}

Decoded<Desktop::Window> parse_window(const JsonValue& value) {
  const JsonObject object = QUOM_TRY(value.object());
  Desktop::Window window;
  window.number = QUOM_TRY(object["number"].uint32());
  window.owner_pid = QUOM_TRY(object["pid"].int32());
  window.bounds = QUOM_TRY(decode_rect(object["bounds"]));
  window.layer = QUOM_TRY(optional(object["layer"], &JsonValue::int32)).value_or(0);
  window.on_screen = QUOM_TRY(optional(object["onScreen"], &JsonValue::boolean)).value_or(true);
  window.colour = QUOM_TRY(optional(object["colour"], parse_colour)).value_or(Desktop::Colour{});
  return window;
}

Decoded<Point> parse_point(const JsonValue& value) {
  const JsonObject object = QUOM_TRY(value.object());
  Point point;
  point.x = QUOM_TRY(object["x"].number());
  point.y = QUOM_TRY(object["y"].number());
  return point;
}

template <class T, class Read>
Decoded<std::vector<T>> optional_list(const JsonValue& value, Read read) {
  if (!value.present()) return std::vector<T>();
  return list_of<T>(value, read);
}

}  // namespace

Decoded<Desktop::State> Desktop::parse(const JsonObject& fixture) {
  State state;
  state.applications = QUOM_TRY(optional_list<Application>(fixture["apps"], parse_application));
  state.frontmost = QUOM_TRY(optional(fixture["frontmost"], &JsonValue::int32));
  state.displays = QUOM_TRY(optional_list<Display>(fixture["displays"], parse_display));
  state.windows = QUOM_TRY(optional_list<Window>(fixture["windows"], parse_window));
  state.pointer = QUOM_TRY(optional(fixture["pointer"], parse_point)).value_or(Point{});
  return state;
}

}  // namespace tessavant::computer_use
