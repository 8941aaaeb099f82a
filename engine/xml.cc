// The element checks and the writer's escaping; the reader is xml_reader.cc.
#include "engine/xml.h"

#include <fmt/format.h>

#include <charconv>

#include "engine/text_escape.h"
#include "engine/xml_chars.h"

namespace tessavant::engine::xml {
namespace {
namespace xml_writer_local {

// The text of one attribute value, or nothing when the pair is left out.
std::optional<std::string> value_text(const quom::QuomValue& v) {
  if (const bool* b = v.get_if<bool>())
    return *b ? std::optional<std::string>("true") : std::nullopt;
  if (const int64_t* i = v.get_if<int64_t>()) return std::to_string(*i);
  if (const double* d = v.get_if<double>()) {
    // Fixed notation with no precision given: the fewest digits that read back the same number.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *d, std::chars_format::fixed);
    if (ec != std::errc()) return std::nullopt;  // cannot happen: 400 bytes hold any double
    return std::string(buf, end);
  }
  if (const auto* s = v.get_if<quom::QuomStringValue>()) return s->get();
  return std::nullopt;
}

const Element* find_id(const Element& e, std::string_view id) {
  if (e.attribute("id") == id) return &e;
  for (const Node& child : e.children) {
    if (const Element* c = child.element()) {
      if (const Element* found = find_id(*c, id)) return found;
    }
  }
  return nullptr;
}

}  // namespace xml_writer_local
}  // namespace

std::optional<std::string_view> Element::attribute(std::string_view name) const {
  for (const auto& [key, value] : attributes) {
    if (key == name) return value;
  }
  return std::nullopt;
}

quom::Result<void, source::Error> Element::only_attributes(
    std::span<const std::string_view> allowed) const {
  for (const auto& [key, value] : attributes) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
      return quom::err(
          source::Error::invalid(fmt::format("line {}: <{}> has no attribute {}; it takes {}", line,
                                             name, key, fmt::join(allowed, ", "))));
    }
  }
  return {};
}

const Element* by_id(const Element& root, std::string_view id) {
  return xml_writer_local::find_id(root, id);
}

quom::Result<void, source::Error> validate_ids(const Element& root, IdSet& seen) {
  if (std::optional<std::string_view> id = root.attribute("id")) {
    if (!source::is_valid_id(*id)) {
      return quom::err(source::Error::invalid(
          fmt::format("line {}: id must start with a letter and contain letters, digits, -, _ or .",
                      root.line)));
    }
    if (!seen.emplace(*id).second) {
      return quom::err(
          source::Error::invalid(fmt::format("line {}: id {} appears twice", root.line, *id)));
    }
  }
  for (const Node& child : root.children) {
    if (const Element* c = child.element()) QUOM_TRY(validate_ids(*c, seen));
  }
  return {};
}

std::string escape(char32_t c, bool in_attribute) {
  std::string utf8;
  xml_chars::append_utf8(utf8, c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) ? U'\uFFFD' : c);
  std::string out;
  append_escaped(out, utf8, in_attribute);
  return out;
}

void append_escaped(std::string& out, std::string_view text, bool in_attribute) {
  // No form of a control character reads back inside an attribute value.
  static constexpr escape::XmlRules kText{.char_element = true};
  escape::append_xml(out, text, in_attribute ? escape::kXmlAttribute : kText);
}

std::vector<std::pair<std::string_view, std::string>> pairs(std::span<const ValuePair> values) {
  std::vector<std::pair<std::string_view, std::string>> out;
  for (const auto& [name, value] : values) {
    if (!value) continue;
    if (std::optional<std::string> text = xml_writer_local::value_text(*value)) {
      out.emplace_back(name, std::move(*text));
    }
  }
  return out;
}

std::string attributes(std::span<const ValuePair> values) {
  std::string out;
  for (const auto& [name, text] : pairs(values)) {
    out.push_back(' ');
    out.append(name);
    out.append("=\"");
    append_escaped(out, text, true);
    out.push_back('"');
  }
  return out;
}

}  // namespace tessavant::engine::xml
