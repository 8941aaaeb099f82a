// A slide deck as plain engine containers, and its operations.
//
// Layout below the roots "head" (a Text: the inner content of the deck's <head>) and "slides" (a
// MovableList of slide Maps, in display order):
//   slide Map    "id" String (optional), "attributes" child Map, "elements" child MovableList
//   element Map  "id" String (optional), "tag" String, "attributes" child Map,
//                "x" "y" "w" "h" numbers (all four or none), "html" child Text
//   "attributes" one String entry per HTML attribute of the <section> or the element
// Positions are CSS pixels on a 960 x 540 slide, origin at the top left, stored as 64-bit floats
// holding a 32-bit float rounded to hundredths (geometry::round_hundredths); "w" and "h" as
// written here are never negative.
//
//   std::vector<deck::Slide> deck = deck::read(slides);
//   QUOM_TRY(deck::set_attribute(deck[0].map, "class", "dark"));
//   QUOM_TRY(deck::store_frame(deck[0].elements[0].map, deck::Frame{0, 0, 960, 100}));
//
// Every writing operation joins the document's open transaction (starting one with auto-commit)
// and none commits; the first failing write ends it with the engine's error, earlier writes
// staying in the transaction. Reading never fails: items of another shape are skipped or read as
// absent, so that whatever a remote editor stored reads as a deck the source form can write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "quom-common/container_id.h"
#include "quom-common/error.h"
#include "quom/quom.h"

namespace tessavant::engine::deck {

// Ordered by the names' bytes.
using Attributes = std::map<std::string, std::string, std::less<>>;

// Inline style declarations, (name, value) in source order.
using Declarations = std::vector<std::pair<std::string, std::string>>;

// A rectangle. Read from the engine it is ("x", "y", "x" + "w", "y" + "h").
struct Frame {
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;
  friend bool operator==(const Frame&, const Frame&) = default;
};

// Snapshots of one moment: `id`, `tag`, `attributes` and `frame` do not follow later edits; the
// handles do, and stay valid while the document lives.
struct Element {
  quom::api::QuomMap map;
  quom::api::QuomText text;  // the "html" child: the inner HTML between the start and end tags
  std::string id;
  // The stored "tag" with its ASCII letters in lower case when the source form reads it back as
  // one tag name (an ASCII letter first; no white space, "/" or ">"); else "div".
  std::string tag;
  Attributes attributes;
  // Present when "x", "y", "w" and "h" all hold numbers (64-bit floats or integers) that are
  // finite as 32-bit floats.
  std::optional<Frame> frame;
  friend bool operator==(const Element&, const Element&) = default;
};

struct Slide {
  quom::api::QuomMap map;
  std::string id;
  Attributes attributes;
  std::vector<Element> elements;
  friend bool operator==(const Slide&, const Slide&) = default;
};

// An element to create.
struct NewElement {
  std::string tag;
  std::string html;
  Attributes attributes;
  std::optional<Frame> frame;

  // A "div" with no inner HTML, the one attribute "data-role" = `role`, and `frame`.
  static NewElement text(std::string_view role, Frame frame);
  // This element with the attribute "data-anchor" = `anchor` added.
  NewElement anchored(std::string_view anchor) const;

  friend bool operator==(const NewElement&, const NewElement&) = default;
};

// The elements a new slide receives: Title, a title and a subtitle (the first slide of a new
// deck); Blank, none.
enum class SlideLayout : uint8_t { Title, Blank };

// The deck below the root movable list "slides". Ids: an item's stored "id" when it is a string
// that keeps the id rule and is still free, else its creation id. Slide ids are unique in the
// deck; element ids are unique in their slide and differ from every slide id. A later item whose
// creation id is taken too (a stored id may copy it) gets it followed by "-" and the least
// number from 1 that is free.
std::vector<Slide> read(const quom::api::QuomMovableList& slides);

// Inserts a slide at `index` of "slides" with its "attributes" and "elements" children and the
// layout's elements; no "id" is written. Returns the slide's map.
quom::Result<quom::api::QuomMap, quom::QuomError> insert_slide(
    const quom::api::QuomMovableList& slides, size_t index, SlideLayout layout);

// Inserts an element at `index` of a slide's "elements": "tag", "attributes", the frame, then the
// "html" text; no "id" is written. Returns the element's map.
quom::Result<quom::api::QuomMap, quom::QuomError> insert_element(
    const quom::api::QuomMovableList& elements, size_t index, const NewElement& element);

// Sets one attribute of a slide or element map, creating its "attributes" map when that is
// missing or not a map. No value, or an empty "style" (never stored), deletes the entry when one
// is there; otherwise the string is written unless the entry holds it already.
quom::Result<void, quom::QuomError> set_attribute(const quom::api::QuomMap& map,
                                                  std::string_view name,
                                                  std::optional<std::string_view> value);

// Makes `attributes(map)` equal `wanted`: deletes the names `wanted` lacks, then writes the
// values that differ, each in name order. Attributes already as wanted cost no operation.
quom::Result<void, quom::QuomError> set_attributes(const quom::api::QuomMap& map,
                                                   const Attributes& wanted);

// With a frame: writes "x", "y", "w", "h" from the smaller edges and the (32-bit) differences,
// each rounded by geometry::round_hundredths and stored as a 64-bit float; an unchanged frame
// costs no operation. Without: deletes "x", "y", "w" and "h".
quom::Result<void, quom::QuomError> store_frame(const quom::api::QuomMap& element,
                                                const std::optional<Frame>& frame);

// The string entries of the map's "attributes" child whose names the source form reads back as
// one attribute (not empty; no white space, "/", "=" or ">"); a missing "attributes", or one
// that is not a map, gives none.
Attributes attributes(const quom::api::QuomMap& map);

// The declarations of an inline style. ";" separates them outside quotes, parentheses and
// character references ("&quot;"); each is split at its first ":", the name trimmed of white
// space and its ASCII letters lower-cased, the value trimmed. A declaration without ":" or with
// an empty name is dropped; an empty value stays.
Declarations declarations(std::string_view style);

// "name: value; name: value"; no declarations give "".
std::string style_of(const Declarations& declarations);

// "e", the creating peer in lower-case hexadecimal, "-", the creation counter as an unsigned
// 32-bit lower-case hexadecimal number: "e1a2b-ffffffff". A root container's is its name.
std::string creation_id(const quom::ContainerID& id);

// The entry `key` of `map` when it holds a string.
std::optional<std::string> string(const quom::api::QuomMap& map, std::string_view key);

// The item at `index` of `list` when it is a map (none beyond the end).
std::optional<quom::api::QuomMap> map_at(const quom::api::QuomMovableList& list, size_t index);

}  // namespace tessavant::engine::deck
