// The one writer of deck elements for the deck importers: a shape described as a box on the
// 960 × 540 deck canvas, an optional shape kind and fill, and its text as native flow paragraphs,
// written as one positioned "div" line of the native deck source.
//
//   read::slide_element("text", std::nullopt, {12.344f, 0, 0.5f, 20}, std::nullopt,
//                       "<p><span>Hi</span></p>");
//   // <div data-role="text" style="left: 12.34px; top: 0px; width: 1px; height:
//   20px"><p>Hi</p></div> read::slide_element("text", "ellipse", {0, 0, 100, 50}, "#ff0000", "<p
//   list=\"bullet\">…</p>");
//   // <div data-anchor="middle" data-role="text" style="…; background: #ff0000;
//   //  border-radius: 50%"><ul><li>…</li></ul></div>
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessavant::formats::read {

// Every slide of an imported deck is mapped onto this canvas, whatever its own size.
inline constexpr float kCanvasWidth = 960;
inline constexpr float kCanvasHeight = 540;

// A shape's place on the canvas, in canvas pixels.
struct Box {
  float left = 0;
  float top = 0;
  float width = 0;
  float height = 0;
  friend bool operator==(const Box&, const Box&) = default;
};

// One "div" element and a line feed. Its attributes, in this order: data-anchor="middle" when
// `kind` is given, data-role with the (escaped) role, and the style "left: {}px; top: {}px;
// width: {}px; height: {}px" (each rounded to hundredths, width and height at least 1, in the
// shortest plain decimal that reads back as the same 32-bit float), then "; background: {fill}"
// and, for the kind "ellipse", "; border-radius: 50%".
//
// The content is `paragraphs` (flow "p" elements holding text and "span" elements, as the
// readers write them) as deck HTML: "p", or "li" inside "ul" (list "bullet") or "ol" (list
// "number") for list paragraphs, with "text-align" from "align" ("end" as "right"); each span's
// text, its line separators (U+2028) as "<br>", inside a "span" styled with its colour, size and
// family, then "s", "u", "i", "b" and an "a" with its link, from the inside out; "<br>" for a
// paragraph that shows nothing. Other elements and attributes are dropped, and paragraphs that
// are not well-formed XML give an empty content. Never fails.
std::string slide_element(std::string_view role, std::optional<std::string_view> kind,
                          const Box& box, std::optional<std::string_view> fill,
                          std::string_view paragraphs);

}  // namespace tessavant::formats::read
