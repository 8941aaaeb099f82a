// What the workbook readers share over parsed XML, not exported by the module: an element walk
// that needs no recursion, a part read and parsed with the import's messages, and the plain
// number readers of attribute values.
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>
#include <charconv>
#include <cstdint>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "base/result.h"
#include "formats/error.h"
#include "formats/package.h"
#include "formats/read.h"
#include "formats/xml_walk.h"
#include "quom-common/error.h"

namespace tessavant::formats::workbook_xml {

// Calls visit(node) for every node below `root` in document order (`root` itself not
// included); visit returns whether to enter the node's children. Any depth is safe.
template <class Visit>
void nodes(pugi::xml_node root, Visit visit) {
  read::walk_below(
      root, [&](pugi::xml_node n) { return visit(n) ? read::Walk::kInto : read::Walk::kPast; });
}

// The same over the elements alone.
template <class Visit>
void elements(pugi::xml_node root, Visit visit) {
  nodes(root, [&](pugi::xml_node n) { return n.type() == pugi::node_element && visit(n); });
}

// The first element below `root` (document order) with local name `name`; null when none.
inline pugi::xml_node first(pugi::xml_node root, std::string_view name) {
  pugi::xml_node found;
  elements(root, [&](pugi::xml_node e) {
    if (!found && read::local_name(e.name()) == name) found = e;
    return !found;
  });
  return found;
}

// The part `name` parsed: "missing Office part {}" (the package's error) when it cannot be read,
// "invalid Office XML" over the parser's message when it does not parse.
inline quom::Result<pugi::xml_document, Error> required(const Package& package,
                                                        std::string_view name) {
  std::string text = QUOM_TRY(package.text(name));
  auto doc = read::parse_owned(std::move(text));
  if (!doc.ok()) return quom::err(std::move(doc).error().context("invalid Office XML"));
  return std::move(doc).value();
}

// The part `name` parsed, or none when it is missing, unreadable or malformed.
inline std::optional<pugi::xml_document> optional(const Package& package, std::string_view name) {
  auto text = package.text(name);
  if (!text.ok()) return std::nullopt;
  auto doc = read::parse_owned(std::move(*text));
  if (!doc.ok()) return std::nullopt;
  return std::move(doc).value();
}

// Parsed parts by name, kept by one reader of a package for the next.
using ParsedParts = boost::unordered_flat_map<std::string, pugi::xml_document>;

// "Id" to "Target" of every "Relationship" element of a relationships part; the first of equal
// ids wins.
inline boost::unordered_flat_map<std::string, std::string> relationships(
    const pugi::xml_document& rels) {
  boost::unordered_flat_map<std::string, std::string> out;
  elements(rels, [&](pugi::xml_node e) {
    if (read::local_name(e.name()) == "Relationship") {
      auto id = read::attribute(e, "Id");
      auto target = read::attribute(e, "Target");
      if (id && target) out.try_emplace(std::string(*id), std::string(*target));
    }
    return true;
  });
  return out;
}

// The part a workbook relationship's target names: from the package root when it begins with
// "/" (all leading "/" removed), else inside "xl/".
inline std::string part_name(std::string_view target) {
  if (!target.starts_with('/')) return "xl/" + std::string(target);
  while (target.starts_with('/')) target.remove_prefix(1);
  return std::string(target);
}

// The engine's refusal of a write, as the import's error.
inline Error engine_error(const quom::QuomError& e) {
  return Error(to_string(e));
}

// A decimal unsigned number with an optional leading "+", within 32 bits.
inline std::optional<uint32_t> u32(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view t = *text;
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty() || t.front() == '+' || t.front() == '-') return std::nullopt;
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return value;
}

}  // namespace tessavant::formats::workbook_xml
