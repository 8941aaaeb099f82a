#include "formats/odf_styles.h"

#include <boost/container/flat_map.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "formats/xml_walk.h"

namespace tessavant::formats::read {
namespace {
namespace odf_styles_local {

// What the attributes below a style do to it, key by key: the last value set, or none for a key
// removed. Keeping effects rather than styles lets a style enclosing another (which no writer
// makes, but a file may hold) take the inner one's attributes in one pass over the part.
using Effects = boost::container::flat_map<std::string_view, std::optional<std::string>>;

// The nearest whole number, halves away from zero, negative values as 0, at most `most`.
int rounded(double value, int most) {
  if (!(value > 0)) return 0;
  return static_cast<int>(std::min(std::round(value), static_cast<double>(most)));
}

// Colours are seven characters; a longer value is no colour, and keeping it would let one
// attribute weigh on every style and span that inherits it.
constexpr size_t kMostColour = 64;

void apply_attribute(Effects& effects, std::string_view name, std::string_view value) {
  if (name == "color") {
    if (value.size() <= kMostColour) effects["color"] = std::string(value);
  } else if (name == "font-size") {
    if (!value.ends_with("pt")) return;
    std::optional<double> points = decimal(value.substr(0, value.size() - 2));
    if (points) effects["size"] = std::to_string(std::max(rounded(*points, 200), 6));
  } else if (name == "font-name" || name == "font-family") {
    effects["family"] = std::string(family(value));
  } else if (name == "font-style") {
    if (value == "italic") effects["italic"] = "true";
  } else if (name == "font-weight") {
    if (value == "bold") effects["bold"] = "true";
  } else if (name == "text-underline-style") {
    if (value != "none") effects["underline"] = "true";
  } else if (name == "text-line-through-style") {
    if (value != "none") effects["strike"] = "true";
  } else if (name == "text-align") {
    if (std::optional<std::string_view> align = alignment(value)) {
      effects["align"] = std::string(*align);
    }
  } else if (name == "margin-left") {
    const int indent = rounded(length(value) / 18.0f, 8);
    if (indent != 0) effects["indent"] = std::to_string(indent);
  } else if (name == "fill-color") {
    if (value.size() <= kMostColour) effects["fill"] = std::string(value);
  } else if (name == "fill") {
    if (value == "none") effects["fill"] = std::nullopt;
  }
}

void apply_attributes(Effects& effects, pugi::xml_node element) {
  for (pugi::xml_attribute a : element.attributes()) {
    apply_attribute(effects, local_name(a.name()), a.value());
  }
}

struct StyleElement {
  pugi::xml_node node;
  Effects effects;
};
struct ListStyleElement {
  pugi::xml_node node;
  bool numbered = false;
};

void read_part(OdfStyles& table, const pugi::xml_document& doc) {
  // Entered in document order; the open ones are on the stacks.
  std::vector<StyleElement> styles;
  std::vector<ListStyleElement> lists;
  std::vector<size_t> open_styles;
  std::vector<size_t> open_lists;
  walk_elements_below(
      doc,
      [&](pugi::xml_node element) {
        if (!open_styles.empty()) apply_attributes(styles[open_styles.back()].effects, element);
        const std::string_view name = local_name(element.name());
        if (name == "style") {
          open_styles.push_back(styles.size());
          styles.push_back({element, {}});
        } else if (name == "list-style") {
          open_lists.push_back(lists.size());
          lists.push_back({element});
        } else if (name == "list-level-style-number" && !open_lists.empty()) {
          lists[open_lists.back()].numbered = true;
        }
        return Walk::kInto;
      },
      [&](pugi::xml_node element) {
        const std::string_view name = local_name(element.name());
        if (name == "style") {
          const size_t closed = open_styles.back();
          open_styles.pop_back();
          if (!open_styles.empty()) {
            Effects& outer = styles[open_styles.back()].effects;
            for (const auto& [key, effect] : styles[closed].effects) outer[key] = effect;
          }
        } else if (name == "list-style") {
          const size_t closed = open_lists.back();
          open_lists.pop_back();
          if (!open_lists.empty() && lists[closed].numbered) {
            lists[open_lists.back()].numbered = true;
          }
        }
      });
  for (const StyleElement& s : styles) {
    const std::optional<std::string_view> name = attribute(s.node, "name");
    if (!name) continue;
    const std::string_view family = attribute(s.node, "family").value_or("");
    const std::optional<std::string_view> parent = attribute(s.node, "parent-style-name");
    Style style;
    if (parent) {
      if (const Style* inherited = table.find(family, *parent)) style = *inherited;
    }
    if (*name == "Title" || parent == "Title") style.set("block", "title");
    for (const auto& [key, effect] : s.effects) {
      if (effect) {
        style.set(key, *effect);
      } else {
        style.remove(key);
      }
    }
    table.put(family, *name, std::move(style));
  }
  for (const ListStyleElement& l : lists) {
    const std::optional<std::string_view> name = attribute(l.node, "name");
    if (!name) continue;
    Style style;
    style.set("list", l.numbered ? "number" : "bullet");
    table.put("list", *name, std::move(style));
  }
}

}  // namespace odf_styles_local
}  // namespace

const Style* OdfStyles::find(std::string_view family, std::string_view name) const {
  if (auto f = families_.find(family); f != families_.end()) {
    if (auto s = f->second.find(name); s != f->second.end()) return &s->second;
  }
  for (const auto& [other, names] : families_) {
    if (auto s = names.find(name); s != names.end()) return &s->second;
  }
  return nullptr;
}

void OdfStyles::put(std::string_view family, std::string_view name, Style style) {
  auto f = families_.find(family);
  if (f == families_.end()) f = families_.emplace(std::string(family), Names()).first;
  f->second.insert_or_assign(std::string(name), std::move(style));
}

namespace {

void read_part(OdfStyles& table, const Package& package, std::string_view part) {
  auto text = package.text(part);
  if (!text.ok()) return;
  auto doc = parse(*text);
  if (doc.ok()) odf_styles_local::read_part(table, *doc);
}

}  // namespace

OdfStyles odf_styles(const Package& package) {
  OdfStyles table;
  read_part(table, package, "styles.xml");
  read_part(table, package, "content.xml");
  return table;
}

OdfStyles odf_styles(const Package& package, const pugi::xml_document& content) {
  OdfStyles table;
  read_part(table, package, "styles.xml");
  odf_styles_local::read_part(table, content);
  return table;
}

}  // namespace tessavant::formats::read
