// Properties of parsed XML trees, shared by the XML fuzz target and the reader's tests over
// office files: each element's byte range slices the text and reads alone to the same tree, and
// what the writer's escaping makes of a tree reads back as that tree.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/xml.h"

namespace tessavant::engine::xml::xml_trees {

// Whether `alone` is `whole` read from a text that begins `start` bytes and `lines` line feeds
// later; with `positions` false, lines and offsets are not compared.
inline bool same_tree(const Element& whole, const Element& alone, bool positions, size_t start = 0,
                      size_t lines = 0) {
  if (whole.name != alone.name || whole.attributes != alone.attributes ||
      whole.children.size() != alone.children.size()) {
    return false;
  }
  if (positions && (whole.line != alone.line + lines || whole.start != alone.start + start ||
                    whole.end != alone.end + start)) {
    return false;
  }
  for (size_t i = 0; i < whole.children.size(); ++i) {
    const Element* a = whole.children[i].element();
    const Element* b = alone.children[i].element();
    if (!a || !b) {
      if (a || b || *whole.children[i].text() != *alone.children[i].text()) return false;
    } else if (!same_tree(*a, *b, positions, start, lines)) {
      return false;
    }
  }
  return true;
}

inline size_t count_elements(const Element& e) {
  size_t n = 1;
  for (const Node& child : e.children) {
    if (const Element* c = child.element()) n += count_elements(*c);
  }
  return n;
}

// The tree as the writer would put it: attributes in double quotes, every character escaped.
inline void write_tree(std::string& out, const Element& e) {
  out += '<';
  out += e.name;
  for (const auto& [name, value] : e.attributes) {
    out += ' ';
    out += name;
    out += "=\"";
    append_escaped(out, value, true);
    out += '"';
  }
  if (e.children.empty()) {
    out += "/>";
    return;
  }
  out += '>';
  for (const Node& child : e.children) {
    if (const Element* c = child.element()) {
      write_tree(out, *c);
    } else {
      append_escaped(out, *child.text(), false);
    }
  }
  out += "</";
  out += e.name;
  out += '>';
}

// What is wrong with the byte ranges of `e` (read from `text`) and its descendants, or nothing.
inline std::optional<std::string> range_problem(std::string_view text, const Element& e) {
  if (e.start >= e.end || e.end > text.size()) return "range outside the text: " + e.name;
  std::string_view slice = text.substr(e.start, e.end - e.start);
  if (!slice.starts_with("<" + e.name) || !slice.ends_with(">"))
    return "range misplaced: " + e.name;
  size_t lines = 0;
  for (size_t i = 0; i < e.start; ++i) lines += text[i] == '\n';
  if (e.line != lines + 1) return "wrong line: " + e.name;
  auto alone = parse(slice);
  if (!alone.ok()) return "slice of " + e.name + " refused: " + source::to_string(alone.error());
  if (!same_tree(e, *alone, true, e.start, lines)) return "slice of " + e.name + " reads otherwise";
  size_t after = e.start;
  for (const Node& child : e.children) {
    const Element* c = child.element();
    if (!c) continue;
    if (c->start < after || c->end > e.end) return "child outside its parent: " + c->name;
    after = c->end;
    if (auto problem = range_problem(text, *c)) return problem;
  }
  return std::nullopt;
}

}  // namespace tessavant::engine::xml::xml_trees
