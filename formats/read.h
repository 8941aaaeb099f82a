// What every reader of Office and OpenDocument parts shares: the XML parse, matching by local
// name, the style vocabulary `Style` and the converters from Office units, font names and
// alignment words to native ones.
//
//   auto doc = read::parse(QUOM_TRY(package.text("word/document.xml")));
//   read::Style style;
//   style.word(read::child(run, "rPr"));          // <w:b/><w:sz w:val="24"/>
//   read::span(style, "a < b");                   // <span bold="true" size="12">a &lt; b</span>
//
// Elements and attributes are matched by local name: the namespace prefix is ignored and the
// first attribute of a given local name wins. Nothing here fails except `parse`.
#pragma once

#include <boost/container/flat_map.hpp>
#include <functional>
#include <optional>
#include <pugixml.hpp>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "formats/error.h"
#include "formats/package.h"

namespace tessavant::formats::read {

// Character and paragraph formatting as the readers collect it: property keys ("bold", "italic",
// "underline", "strike", "size", "color", "family", "link", "fill", "align", "indent", "list",
// "block") to text values. A default-constructed style is the default formatting; copies are
// independent.
class Style {
 public:
  // Ordered by key: `span` writes its attributes in this order.
  using Map = boost::container::flat_map<std::string, std::string, std::less<>>;

  // Sets `key` to `value`, replacing any earlier value; a "color" value is ASCII lower-cased.
  void set(std::string_view key, std::string_view value);
  void remove(std::string_view key);

  // The value of `key`, or none; the view lives until the style next changes.
  std::optional<std::string_view> get(std::string_view key) const;
  bool contains(std::string_view key) const { return values_.contains(key); }
  bool empty() const { return values_.empty(); }
  const Map& values() const { return values_; }

  // Folds the children of a WordprocessingML run-properties element into this style, in
  // document order: "b", "i", "u", "strike" switch their mark on, or off when their "val" is
  // "false", "none" or "0"; "sz" sets the size from half-points (6 to 200 points); "color" a
  // six-character colour; "rFonts" the family of its "ascii" font. Other children, and values
  // that do not read, change nothing. A null node changes nothing.
  void word(pugi::xml_node properties);

  friend bool operator==(const Style&, const Style&) = default;

 private:
  Map values_;
};

// One native span: "<span", a space and key="escaped value" for every character property of
// `style` (every key but "list", "fill", "indent", "align" and "block"), ">", the escaped text and
// "</span>". Written even when `text` is empty.
std::string span(const Style& style, std::string_view text);
// The size of span(style, text), without writing it.
size_t span_size(const Style& style, std::string_view text);
// The attributes `span` writes for `style`, their values unescaped, in its order, after `out`'s
// own (which the caller clears).
void span_attributes(const Style& style,
                     std::vector<std::pair<std::string_view, std::string_view>>& out);

// The part of a qualified XML name after its prefix: "w:b" gives "b", "b" gives "b".
std::string_view local_name(std::string_view qualified);
// Whether a qualified attribute name declares a namespace ("xmlns" or "xmlns:w"): such attributes
// name no property of their element.
inline bool is_namespace_declaration(std::string_view qualified) {
  return qualified == "xmlns" || qualified.starts_with("xmlns:");
}
// The same of a parser's name, read in one pass: no length is taken first.
std::string_view local_name(const char* qualified);

// The first child element of `node` whose local name is `name`; a null node when there is none.
// Only direct children are searched.
pugi::xml_node child(pugi::xml_node node, std::string_view name);

// The value of the first attribute of `node` whose local name is `name` (namespace declarations
// are not attributes); none when there is none. The view lives as long as the document.
std::optional<std::string_view> attribute(pugi::xml_node node, std::string_view name);

// The native font class of a font name: "mono" when its ASCII lower-cased form contains "mono" or
// "courier"; else "serif" when it contains "serif", "times", "cambria" or "petrona"; else "sans".
std::string_view family(std::string_view name);

// A decimal floating-point number: optional sign, digits with an optional fraction (at least one
// digit in all), optional exponent; nothing else around it. None for anything else, spelled-out
// infinities and NaN included, and for a number beyond the range of a double.
std::optional<double> decimal(std::string_view text);

// An OpenDocument length in points: a decimal number followed by "cm", "mm", "in", "pt" or "px"
// (case-sensitive, no white space), or a bare number of points. No text, and text that does not
// read (such as "50%" or "12PT"), give 0.
float length(std::optional<std::string_view> text);

// The native alignment of an Office or OpenDocument alignment word: "center"; "justify" for
// "both" and "justify"; "end" for "right" and "end"; none (start) for anything else.
std::optional<std::string_view> alignment(std::string_view value);

// What one parsed part may hold: each node costs the parsed tree 64 bytes and each attribute 40,
// so a part of tiny elements (an expanded size of 200 MB holds fifty million) is refused before
// anything is built. A sheet of a million cells holds some three million of each.
inline constexpr uint64_t kMaxPartNodes = 5'000'000;
inline constexpr uint64_t kMaxPartAttributes = 5'000'000;

// Parses an Office XML part as the readers take it: white-space-only text kept, entities other
// than the predefined ones and character references never expanded, and a document type
// declaration refused. The error is the parser's message, "a character reference names no
// character at byte {}" for a reference to zero, a surrogate or a code beyond U+10FFFF, or "the
// XML part holds more than 5,000,000 nodes" ("... attributes") past the bounds above.
quom::Result<pugi::xml_document, Error> parse(std::string_view text);
// The same for text the caller gives up: the parser takes a copy and `text` is released before the
// tree is built, so the part's bytes are not held twice beside it.
quom::Result<pugi::xml_document, Error> parse_owned(std::string&& text);

// The part `name` of `package`, parsed: the package reader's error when it does not read
// ("missing Office part {name}" when absent), "invalid Office XML" over the parser's message when
// it does not parse.
quom::Result<pugi::xml_document, Error> part(const Package& package, std::string_view name);

// A tag as the part's text is scanned, before anything is parsed: a start tag ("<a>"), an empty
// element's tag ("<a/>") or an end tag ("</a>").
enum class TagKind { kOpen, kEmpty, kClose };
// Called with the local name and kind of each tag of a part in document order as it is inflated;
// an error ends the read with that error. Text that is not well-formed gives tags as far as they
// read (the parser refuses it afterwards).
using TagCheck = std::function<quom::Result<void, Error>(std::string_view local_name, TagKind)>;

// How deep a tag scan is inside elements of one local name.
//
//   read::Nesting shapes("sp");
//   if (shapes.opens_outermost(name, kind)) ++count;  // an "sp" not inside another
class Nesting {
 public:
  explicit Nesting(std::string_view name) : name_(name) {}

  // Follows the tag: whether it starts an element of the name that no other one holds.
  bool opens_outermost(std::string_view local_name, TagKind kind) {
    if (local_name != name_) return false;
    if (kind == TagKind::kClose) {
      if (depth_ > 0) --depth_;
      return false;
    }
    const bool outermost = depth_ == 0;
    if (kind == TagKind::kOpen) ++depth_;
    return outermost;
  }
  bool inside() const { return depth_ > 0; }

 private:
  std::string_view name_;
  uint64_t depth_ = 0;
};

// part(package, name), with `check` called on its tags while it is inflated: a reader refuses a
// part past its own bounds from what it has read so far, without inflating the rest. The part's
// node and attribute bounds are checked the same way.
quom::Result<pugi::xml_document, Error> part(const Package& package, std::string_view name,
                                             const TagCheck& check);

// A tag as `part_until` hands it on: besides its local name and kind, the tag's whole markup
// ("<c r=\"A1\" t=\"s\">"; for an end tag "</c>") and how many text runs between markup and how
// many CDATA sections the part held before it.
struct Tag {
  std::string_view name;
  TagKind kind = TagKind::kOpen;
  std::string_view markup;
  uint64_t texts = 0;
  uint64_t sections = 0;
};
// Called with each tag of a part in document order as it is inflated: true once the part has been
// read far enough; an error ends the read with that error.
using TagStop = std::function<quom::Result<bool, Error>(const Tag&)>;

// A part read up to where its reader had read enough.
struct PartStart {
  pugi::xml_document doc;
  // All of the part was read; else `doc` holds what comes before the tag at which it stopped,
  // every element still open there ending there.
  bool whole = true;
};

// part(package, name), read only up to the tag for which `stop` first says enough: the rest is not
// inflated (nor checked). The text before that tag is checked and parsed as part() does, so an
// error in it is the one the whole part gives. An empty `stop` never says enough.
quom::Result<PartStart, Error> part_until(const Package& package, std::string_view name,
                                          const TagStop& stop);

// The text of part `name` after the checks part() makes before parsing it (its bounds and its
// character references), failing as part() does there; parse_part then parses it as part() does,
// failing with "invalid Office XML" over the parser's message. For a reader that may read some
// texts without parsing them.
quom::Result<std::string, Error> part_text(const Package& package, std::string_view name);
quom::Result<pugi::xml_document, Error> parse_part(std::string&& text);

// The raw values, entities not read, of the first attributes of a start tag's markup whose local
// names are `names`, one for each in `out` (namespace declarations are not attributes); none for a
// name no attribute has before the markup stops reading as attributes. One pass over the markup.
void markup_attributes(std::string_view markup, std::span<const std::string_view> names,
                       std::span<std::optional<std::string_view>> out);

}  // namespace tessavant::formats::read
