// AxNode: one element of a simulated application's user interface, as the simulated
// accessibility service answers for it. Nodes are shared between the desktop's state and the
// elements that refer to them: read and change them only under the desktop's lock.
//
// Fixture form of an element (every key optional):
//   {"role", "subrole", "title", "description", "placeholder", "value", "enabled", "focused":
//    each a text, a number or a boolean; "frame": RECT; "children": [element];
//    "actions": [name]; "settable": [attribute]; "visibleRows", "visibleChildren": [an index
//    into "children", or an element that is not among them]; "errors": {attribute: code that
//    reading or setting it fails with}; "results": {action: code that performing it returns};
//    "answers": false (every message times out); "gone": true (every message fails as for an
//    element that no longer exists)}
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "main/json_read.h"
#include "main/platform/accessibility.h"

namespace tessavant::computer_use {

struct AxNode {
  // What a plain attribute holds.
  using Value = std::variant<std::string, AxNumber, Point, AxSize, AxRange>;
  // A visible row or child: an index into `children`, or an element that is not among them.
  using Visible = std::variant<size_t, std::shared_ptr<AxNode>>;

  // The plain attributes by their platform names ("AXRole", "AXTitle", "AXValue", ...).
  std::map<std::string, Value, std::less<>> attributes;
  std::vector<std::shared_ptr<AxNode>> children;
  std::optional<std::vector<Visible>> visible_rows;
  std::optional<std::vector<Visible>> visible_children;
  std::vector<std::string> actions;
  std::set<std::string, std::less<>> settable;
  std::map<std::string, AxCode, std::less<>> errors;
  std::map<std::string, AxCode, std::less<>> results;
  bool answers = true;
  bool gone = false;
};

Decoded<std::shared_ptr<AxNode>> parse_ax_node(const JsonValue& value);

}  // namespace tessavant::computer_use
