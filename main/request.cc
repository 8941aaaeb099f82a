#include "main/request.h"

namespace tessavant::computer_use {
namespace {

Decoded<std::optional<Target>> decode_app(const JsonValue& value) {
  if (!value.present()) return std::optional<Target>();
  if (auto pid = value.int32(); pid.ok()) return std::optional<Target>(*pid);
  return std::optional<Target>(QUOM_TRY(value.string()));
}

Decoded<Selection> decode_selection(const JsonValue& value) {
  const JsonObject object = QUOM_TRY(value.object());
  Selection selection;
  selection.text = QUOM_TRY(object["text"].string());
  selection.prefix = QUOM_TRY(optional(object["prefix"], &JsonValue::string));
  selection.suffix = QUOM_TRY(optional(object["suffix"], &JsonValue::string));
  selection.caret = QUOM_TRY(optional(object["caret"], &JsonValue::string));
  return selection;
}

Decoded<std::vector<Step>> decode_steps(const JsonValue& value) {
  return list_of<Step>(value, decode_step);
}

Decoded<std::vector<uint32_t>> decode_numbers(const JsonValue& value) {
  return list_of<uint32_t>(value, [](const JsonValue& item) { return item.uint32(); });
}

}  // namespace

Decoded<Rect> decode_rect(const JsonValue& value) {
  const JsonObject object = QUOM_TRY(value.object());
  Rect rect;
  rect.x = QUOM_TRY(object["x"].number());
  rect.y = QUOM_TRY(object["y"].number());
  rect.width = QUOM_TRY(object["width"].number());
  rect.height = QUOM_TRY(object["height"].number());
  return rect;
}

Decoded<Request> decode_request(std::string_view line) {
  const JsonLine parsed = QUOM_TRY(JsonLine::parse(line));
  const JsonObject object = QUOM_TRY(parsed.object());
  Request request;
  request.id = QUOM_TRY(object["id"].int64());
  request.type = QUOM_TRY(object["type"].string());
  request.steps = QUOM_TRY(optional(object["steps"], decode_steps));
  request.app = QUOM_TRY(decode_app(object["app"]));
  request.menus = QUOM_TRY(optional(object["menus"], &JsonValue::boolean));
  request.limit = QUOM_TRY(optional(object["limit"], &JsonValue::int64));
  request.ref = QUOM_TRY(optional(object["ref"], &JsonValue::string));
  request.action = QUOM_TRY(optional(object["action"], &JsonValue::string));
  request.role = QUOM_TRY(optional(object["role"], &JsonValue::string));
  request.name = QUOM_TRY(optional(object["name"], &JsonValue::string));
  request.value = QUOM_TRY(optional(object["value"], &JsonValue::string));
  request.selection = QUOM_TRY(optional(object["selection"], decode_selection));
  request.target = QUOM_TRY(optional(object["target"], &JsonValue::string));
  request.text = QUOM_TRY(optional(object["text"], &JsonValue::string));
  request.png = QUOM_TRY(optional(object["png"], &JsonValue::string));
  return request;
}

Decoded<Shot> decode_shot(std::string_view line) {
  const JsonLine parsed = QUOM_TRY(JsonLine::parse(line));
  const JsonObject object = QUOM_TRY(parsed.object());
  Shot shot;
  shot.display = QUOM_TRY(object["display"].uint32());
  shot.region = QUOM_TRY(optional(object["region"], decode_rect));
  shot.width = QUOM_TRY(object["width"].int64());
  shot.height = QUOM_TRY(object["height"].int64());
  shot.exclude = QUOM_TRY(optional(object["exclude"], decode_numbers));
  return shot;
}

Decoded<int64_t> decode_envelope(std::string_view line) {
  const JsonLine parsed = QUOM_TRY(JsonLine::parse(line));
  const JsonObject object = QUOM_TRY(parsed.object());
  return object["id"].int64();
}

}  // namespace tessavant::computer_use
