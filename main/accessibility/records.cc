#include "main/accessibility/records.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace tessavant::computer_use {

using nlohmann::json;

namespace {

// Whole numbers are written without a fraction ("300", not "300.0").
json number(double value) {
  constexpr double kExact = 9007199254740992.0;  // 2^53: every whole double below is exact
  if (std::trunc(value) == value && std::fabs(value) < kExact) return static_cast<int64_t>(value);
  return value;
}

void add_frame(json& object, const Rect& frame) {
  object["x"] = number(frame.x);
  object["y"] = number(frame.y);
  object["width"] = number(frame.width);
  object["height"] = number(frame.height);
}

}  // namespace

json to_json(const ElementRecord& r) {
  json object = {{"role", r.role}, {"name", r.name}};
  if (r.description) object["description"] = *r.description;
  if (r.value) object["value"] = *r.value;
  if (r.checked) object["checked"] = *r.checked;
  if (r.sensitive) object["sensitive"] = true;
  if (!r.enabled) object["enabled"] = false;
  if (r.focused) object["focused"] = true;
  add_frame(object, r.frame);
  if (r.ref) object["ref"] = *r.ref;
  if (r.depth) object["depth"] = *r.depth;
  if (r.stable) object["stable"] = true;
  if (r.settable) object["settable"] = true;
  if (!r.actions.empty()) object["actions"] = r.actions;
  return object;
}

json to_json(const Tree& tree) {
  json elements = json::array();
  for (const ElementRecord& record : tree.elements) elements.push_back(to_json(record));
  return {{"app", {{"name", tree.app_name}, {"pid", tree.pid}}},
          {"elements", std::move(elements)},
          {"truncated", tree.truncated}};
}

json to_json(const std::vector<AppRecord>& apps) {
  json list = json::array();
  for (const AppRecord& app : apps) {
    json windows = json::array();
    for (const WindowRecord& window : app.windows) {
      json record = {{"title", window.title}};
      add_frame(record, window.frame);
      windows.push_back(std::move(record));
    }
    list.push_back({{"frontmost", app.frontmost},
                    {"name", app.name},
                    {"pid", app.pid},
                    {"windows", std::move(windows)}});
  }
  return list;
}

}  // namespace tessavant::computer_use
