// What the tree and the application list answer, as plain values, and their JSON forms.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "main/geometry.h"

namespace tessavant::computer_use {

// One element record. The first group is what describe gives; the second only tree records carry.
struct ElementRecord {
  std::string role;  // the short role
  std::string name;  // possibly empty
  std::optional<std::string> description;
  std::optional<std::string> value;
  std::optional<bool> checked;
  bool sensitive = false;  // a secure text field, whose value is never read
  bool enabled = true;
  bool focused = false;
  Rect frame;

  std::optional<std::string> ref;
  std::optional<int64_t> depth;
  bool stable = false;
  bool settable = false;
  std::vector<std::string> actions;  // the extra actions

  friend bool operator==(const ElementRecord&, const ElementRecord&) = default;
};

// The reply of a tree.
struct Tree {
  std::string app_name;  // empty when the application has none
  int32_t pid = 0;
  std::vector<ElementRecord> elements;
  bool truncated = false;
};

struct WindowRecord {
  std::string title;
  Rect frame;
};

struct AppRecord {
  bool frontmost = false;
  std::string name;
  int32_t pid = 0;
  std::vector<WindowRecord> windows;
};

// {"role", "name", ...}: the keys that are present, the frame as "x", "y", "width", "height".
nlohmann::json to_json(const ElementRecord& record);
// {"app": {"name", "pid"}, "elements", "truncated"}
nlohmann::json to_json(const Tree& tree);
// [{"frontmost", "name", "pid", "windows": [{"title", "x", "y", "width", "height"}]}]
nlohmann::json to_json(const std::vector<AppRecord>& apps);

}  // namespace tessavant::computer_use
