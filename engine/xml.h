// The strict XML layer under the native text-document and workbook sources: a tree reader that
// keeps each element's line and byte range, the checks every source form applies to elements, and
// the writer's escaping.
//
//   auto root = xml::parse("<doc>\n  <p id=\"a\">x &amp; y</p>\n</doc>");
//   root->children[1].element()->line;              // 2
//   xml::by_id(*root, "a")->attribute("id");         // "a"
//   std::string s;
//   xml::append_escaped(s, "a<b", false);            // "a&lt;b"
//
// Strict means: one root element, no document type, no entities beyond the five predefined ones
// and character references, no XML control characters (U+0000..U+0008, U+000B, U+000C,
// U+000E..U+001F, U+FFFE, U+FFFF) in text or attribute values, at most 16 elements open at once.
// Every refusal is `source::Error::Invalid` with a message for the agent that wrote the source.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "engine/source.h"
#include "quom-common/value.h"

namespace tessavant::engine::xml {

struct Node;

// One element of a parsed source. The tree owns copies of every name and text.
struct Element {
  std::string name;  // as written, a prefix included
  // In source order; values are normalised (literal tab, line feed and carriage return read as a
  // space, references replaced).
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<Node> children;  // never two text nodes in a row
  size_t line = 0;             // 1-based line of the start tag's "<"
  // [start, end) is the element in the text given to `parse` (a skipped byte-order mark counts):
  // from its "<" to just past its end tag, or past "/>" for an empty-element tag.
  size_t start = 0;
  size_t end = 0;

  // The value of the first attribute named `name`.
  std::optional<std::string_view> attribute(std::string_view name) const;
  // Fails on the first attribute, in source order, whose name is not in `allowed`:
  // "line {}: <{}> has no attribute {}; it takes {}" (the allowed names joined by ", ").
  quom::Result<void, source::Error> only_attributes(
      std::span<const std::string_view> allowed) const;
  quom::Result<void, source::Error> only_attributes(
      std::initializer_list<std::string_view> allowed) const {
    return only_attributes(std::span<const std::string_view>(allowed.begin(), allowed.size()));
  }

  friend bool operator==(const Element&, const Element&) = default;
};

// An element or a text.
struct Node {
  std::variant<Element, std::string> value;

  const Element* element() const { return std::get_if<Element>(&value); }
  const std::string* text() const { return std::get_if<std::string>(&value); }

  friend bool operator==(const Node&, const Node&) = default;
};

// The root element of a whole source text. Comments, the XML declaration and processing
// instructions are skipped; a byte-order mark at the start is skipped. Lines count line feeds.
// Time and memory are linear in the text's length.
// `bounded`, as loads ask, stops at the bound of bounds.h on the elements with its message.
quom::Result<Element, source::Error> parse(std::string_view text, bool bounded = false);

// The first element in pre-order (`root` itself, then each child searched fully before the next)
// whose "id" equals `id`; it points into `root`.
const Element* by_id(const Element& root, std::string_view id);

// Checks, in pre-order, the "id" of every element that has one against the id rule and against
// `seen`, and adds it to `seen` (which the caller creates empty):
// "line {}: id must start with a letter and contain letters, digits, -, _ or ." or
// "line {}: id {} appears twice" (the line of the second element).
using IdSet = std::set<std::string, std::less<>>;
quom::Result<void, source::Error> validate_ids(const Element& root, IdSet& seen);

// What the writer puts in place of `c` in text or, with `in_attribute`, in a double-quoted
// attribute value: "&amp;", "&lt;", "&gt;", "&#13;" for a carriage return; in attribute values
// also "&#10;", "&#9;" and "&quot;". An XML control character is the element
// <char code="{lower-case hex}"/> in text and U+FFFD in an attribute value, where no form of it
// would read back. The apostrophe is never escaped.
std::string escape(char32_t c, bool in_attribute);
// Appends `text` with every character escaped as `escape` does; bytes that are not UTF-8 are
// written as U+FFFD.
void append_escaped(std::string& out, std::string_view text, bool in_attribute);

// An attribute of a start tag to write: a name and an optional value.
using ValuePair = std::pair<std::string_view, std::optional<quom::QuomValue>>;

// The pairs that are written, with their values as text: absent values, Null, Bool false,
// Binary, List, Map and container values are left out; Bool true is "true", I64 its decimal form,
// Double its shortest decimal digits that read back the same, without an exponent ("12" for 12.0),
// String itself.
std::vector<std::pair<std::string_view, std::string>> pairs(std::span<const ValuePair> values);
// The attribute text of a start tag: ` name="value"` for each pair `pairs` keeps, values escaped
// for an attribute; empty when none is kept.
std::string attributes(std::span<const ValuePair> values);

}  // namespace tessavant::engine::xml
