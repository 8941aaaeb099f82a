#include "main/simulated/ax_node.h"

#include "main/request.h"

namespace tessavant::computer_use {
namespace {

Decoded<AxNode::Value> parse_value(const JsonValue& value) {
  if (auto text = value.string(); text.ok()) return AxNode::Value(*text);
  if (auto boolean = value.boolean(); boolean.ok()) return AxNode::Value(AxNumber{*boolean});
  if (auto integer = value.int64(); integer.ok()) return AxNode::Value(AxNumber{*integer});
  if (auto number = value.number(); number.ok()) return AxNode::Value(AxNumber{*number});
  return quom::err(value.error("is not a text, a number or a boolean."));
}

Decoded<std::vector<std::string>> strings(const JsonValue& value) {
  if (!value.present()) return std::vector<std::string>();
  return list_of<std::string>(value, [](const JsonValue& item) { return item.string(); });
}

Decoded<std::optional<std::vector<AxNode::Visible>>> parse_visible(const JsonValue& value,
                                                                   size_t children) {
  if (!value.present()) return std::optional<std::vector<AxNode::Visible>>();
  return std::optional(QUOM_TRY(list_of<AxNode::Visible>(
      value, [children](const JsonValue& item) -> Decoded<AxNode::Visible> {
        if (auto index = item.uint32(); index.ok()) {
          if (*index >= children) return quom::err(item.error("is not the index of a child."));
          return AxNode::Visible(size_t{*index});
        }
        return AxNode::Visible(QUOM_TRY(parse_ax_node(item)));
      })));
}

Decoded<std::map<std::string, AxCode, std::less<>>> codes(const JsonValue& value) {
  std::map<std::string, AxCode, std::less<>> out;
  if (!value.present()) return out;
  const JsonObject object = QUOM_TRY(value.object());
  for (const std::string& key : object.keys()) out[key] = QUOM_TRY(object[key].int32());
  return out;
}

}  // namespace

Decoded<std::shared_ptr<AxNode>> parse_ax_node(const JsonValue& value) {
  const JsonObject object = QUOM_TRY(value.object());
  auto node = std::make_shared<AxNode>();
  const std::pair<const char*, const char*> plain[] = {{"role", "AXRole"},
                                                       {"subrole", "AXSubrole"},
                                                       {"title", "AXTitle"},
                                                       {"description", "AXDescription"},
                                                       {"placeholder", "AXPlaceholderValue"},
                                                       {"value", "AXValue"},
                                                       {"enabled", "AXEnabled"},
                                                       {"focused", "AXFocused"}};
  for (const auto& [key, attribute] : plain) {
    if (auto given = QUOM_TRY(optional(object[key], parse_value)))
      node->attributes[attribute] = std::move(*given);
  }
  if (auto frame = QUOM_TRY(optional(object["frame"], decode_rect))) {
    node->attributes["AXPosition"] = Point{frame->x, frame->y};
    node->attributes["AXSize"] = AxSize{frame->width, frame->height};
  }
  if (object["children"].present()) {
    node->children = QUOM_TRY(list_of<std::shared_ptr<AxNode>>(object["children"], parse_ax_node));
  }
  node->visible_rows = QUOM_TRY(parse_visible(object["visibleRows"], node->children.size()));
  node->visible_children =
      QUOM_TRY(parse_visible(object["visibleChildren"], node->children.size()));
  node->actions = QUOM_TRY(strings(object["actions"]));
  for (std::string& name : QUOM_TRY(strings(object["settable"]))) node->settable.insert(name);
  node->errors = QUOM_TRY(codes(object["errors"]));
  node->results = QUOM_TRY(codes(object["results"]));
  node->answers = QUOM_TRY(optional(object["answers"], &JsonValue::boolean)).value_or(true);
  node->gone = QUOM_TRY(optional(object["gone"], &JsonValue::boolean)).value_or(false);
  return node;
}

}  // namespace tessavant::computer_use
