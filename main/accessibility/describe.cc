#include "main/accessibility/describe.h"

#include <charconv>
#include <cmath>

#include "main/accessibility/roles.h"
#include "main/unicode.h"

namespace tessavant::computer_use {
namespace {

const std::vector<std::string>& described_attributes() {
  static const std::vector<std::string> names = {
      "AXRole", "AXSubrole", "AXTitle",   "AXDescription", "AXValue",           "AXPosition",
      "AXSize", "AXEnabled", "AXFocused", "AXChildren",    "AXPlaceholderValue"};
  return names;
}

template <class T>
const T* find(const Attributes& attributes, std::string_view name) {
  const auto found = attributes.find(name);
  return found == attributes.end() ? nullptr : std::get_if<T>(&found->second);
}

// A number's integer value, as a boolean reads: not 0 is true.
bool is_nonzero(const AxNumber& number) {
  return std::visit(
      [](auto v) {
        if constexpr (std::is_same_v<decltype(v), double>) return std::trunc(v) != 0;
        return v != 0;
      },
      number.value);
}

std::optional<bool> boolean(const Attributes& attributes, std::string_view name) {
  const AxNumber* number = find<AxNumber>(attributes, name);
  if (!number) return std::nullopt;
  return is_nonzero(*number);
}

bool is_checkable(std::string_view role) {
  return role == "checkbox" || role == "radio" || role == "switch" || role == "tab";
}

Attributes attributes_from(const quom::Result<std::vector<AxAnswer>, AxCode>& answers) {
  Attributes out;
  if (!answers.ok()) return out;
  const std::vector<std::string>& names = described_attributes();
  for (size_t i = 0; i < names.size() && i < answers->size(); ++i) {
    if (const AxValue* value = std::get_if<AxValue>(&(*answers)[i])) out.emplace(names[i], *value);
  }
  return out;
}

}  // namespace

Attributes attributes(Accessibility& ax, const AxElement& element) {
  ax.set_messaging_timeout(element, kMessagingTimeout);
  return attributes_from(ax.copy_multiple(element, described_attributes()));
}

std::vector<Attributes> attributes_of_each(Accessibility& ax,
                                           const std::vector<AxElement>& elements) {
  for (const AxElement& element : elements) ax.set_messaging_timeout(element, kMessagingTimeout);
  std::vector<Attributes> out;
  out.reserve(elements.size());
  for (const auto& answers : ax.copy_multiple_each(elements, described_attributes()))
    out.push_back(attributes_from(answers));
  return out;
}

ElementRecord describe(const Attributes& attributes) {
  ElementRecord record;
  const std::string* platform_role = find<std::string>(attributes, "AXRole");
  const std::string subrole = text_of(attributes, "AXSubrole");
  record.role = short_role(platform_role ? *platform_role : "AXUnknown", subrole);

  const std::string title = text_of(attributes, "AXTitle");
  const std::string description = text_of(attributes, "AXDescription");
  std::string name = title.empty() ? description : title;
  if (!title.empty() && !description.empty() && nfc(title) != nfc(description))
    record.description = shorten(description);

  if (subrole == "AXSecureTextField") {
    record.sensitive = true;
  } else if (const std::string* text = find<std::string>(attributes, "AXValue")) {
    if (record.role == "text" && name.empty()) {
      name = *text;
    } else if (!text->empty()) {
      record.value = shorten(*text);
    }
  } else if (const AxNumber* number = find<AxNumber>(attributes, "AXValue")) {
    if (is_checkable(record.role)) {
      record.checked = is_nonzero(*number);
    } else {
      record.value = number_text(*number);
    }
  }
  if (name.empty()) name = text_of(attributes, "AXPlaceholderValue");
  record.name = shorten(name);

  record.enabled = boolean(attributes, "AXEnabled").value_or(true);
  record.focused = boolean(attributes, "AXFocused").value_or(false);
  record.frame = frame(attributes);
  return record;
}

Rect frame(const Attributes& attributes) {
  Rect rect;
  if (const Point* position = find<Point>(attributes, "AXPosition")) {
    rect.x = position->x;
    rect.y = position->y;
  }
  if (const AxSize* size = find<AxSize>(attributes, "AXSize")) {
    rect.width = size->width;
    rect.height = size->height;
  }
  return rect;
}

std::optional<std::string> first_text(Accessibility& ax, const AxElement& element, int depth) {
  constexpr int kDeepest = 5;
  constexpr size_t kChildren = 20;
  if (depth > kDeepest) return std::nullopt;
  std::vector<AxElement> children = elements_of(ax.copy(element, "AXChildren"));
  if (children.size() > kChildren) children.erase(children.begin() + kChildren, children.end());
  for (const AxElement& child : children) {
    const ElementRecord record = describe(attributes(ax, child));
    if (record.role == "text" && !record.name.empty()) return record.name;
    if (auto below = first_text(ax, child, depth + 1)) return below;
  }
  return std::nullopt;
}

std::vector<std::string> action_names(Accessibility& ax, const AxElement& element) {
  return ax.action_names(element).value_or(std::vector<std::string>{});
}

std::vector<std::string> extra(const std::vector<std::string>& action_names) {
  std::vector<std::string> out;
  for (const std::string& name : action_names) {
    if (name.starts_with("AX") && !is_ordinary(name)) out.push_back(lowercase(name.substr(2)));
  }
  return out;
}

std::string number_text(const AxNumber& number) {
  char buffer[32];
  const auto written = std::visit(
      [&](auto v) {
        if constexpr (std::is_same_v<decltype(v), bool>) {
          buffer[0] = v ? '1' : '0';
          return buffer + 1;
        } else {
          return std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
        }
      },
      number.value);
  return std::string(buffer, written);
}

const std::string* text_in(const Attributes& attributes, std::string_view name) {
  return find<std::string>(attributes, name);
}

std::string text_of(const Attributes& attributes, std::string_view name) {
  const std::string* text = text_in(attributes, name);
  return text ? *text : std::string();
}

std::vector<AxElement> elements_of(const Attributes& attributes, std::string_view name) {
  const auto* list = find<std::vector<AxElement>>(attributes, name);
  return list ? *list : std::vector<AxElement>();
}

std::vector<AxElement> elements_of(const quom::Result<AxValue, AxCode>& value) {
  const auto* list = value.ok() ? std::get_if<std::vector<AxElement>>(&*value) : nullptr;
  return list ? *list : std::vector<AxElement>();
}

}  // namespace tessavant::computer_use
