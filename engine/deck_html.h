// A deck's native source: a restricted HTML document with one <section> per slide in <body> and
// one child element per slide element, positions written as inline style. The writer turns the
// live deck into it; the strict reader accepts what the writer produces and what an agent may
// change in it, and refuses everything else with a message that names the line.
//
//   std::string text = html::of(doc, "talk.pptx");
//   html::Source source = QUOM_TRY(html::parse(text));
//   source.slides[0].elements[0].frame;  // deck::Frame{80, 150, 880, 290}
//
// The text as written ("\n" ends each line; no line feed after the last):
//   <!doctype html>
//   <html original="{the original file name, XML-escaped}">   (no attribute without an original)
//   <head>
//   {the head content, only when it is not empty}
//   </head>
//   <body>
//   <section id="…" {attributes}>
//   <div id="…" {attributes} style="left: 80px; top: 150px; width: 800px; height: 140px">…</div>
//   </section>
//   </body>
//   </html>
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "engine/deck.h"
#include "engine/html_scanner.h"
#include "engine/source.h"
#include "quom-internal/quom/quom_doc.h"

namespace tessavant::engine::html {

// One element of a slide as read from the source.
struct SourceElement {
  std::string tag;   // lower case
  std::string html;  // the inner content exactly as written; empty for void and self-closing tags
  std::optional<std::string> id;
  // Names as read (lower case but on "svg" and "math"); without the position declarations when a
  // frame was taken out of the style.
  deck::Attributes attributes;
  size_t line = 0;   // of the element's "<"
  size_t start = 0;  // byte position of its "<"
  size_t end = 0;    // just after its end tag, or after the start tag of a void or self-closing one
  std::optional<deck::Frame> frame;

  friend bool operator==(const SourceElement&, const SourceElement&) = default;
};

// One <section>.
struct SourceSlide {
  std::vector<SourceElement> elements;
  std::optional<std::string> id;
  deck::Attributes attributes;
  size_t start = 0;  // byte position of the section's "<"
  size_t end = 0;    // just after its "</section>"

  friend bool operator==(const SourceSlide&, const SourceSlide&) = default;
};

// A parsed deck source.
struct Source {
  std::string head;  // the content of <head>, trimmed of white space
  std::vector<SourceSlide> slides;
  // The "original" attribute of <html> with its XML references decoded; as written when they do
  // not decode.
  std::optional<std::string> original;

  friend bool operator==(const Source&, const Source&) = default;
};

// The source text of the deck in `doc` (the roots "head" and "slides"). `original` is the
// document's original file name, when it has one.
std::string of(const quom::QuomDoc& doc, std::optional<std::string_view> original);

// The source text around the given head content (balanced for "head" before it is written) and
// the section texts of the slides.
std::string document(std::optional<std::string_view> original, std::string_view head,
                     std::span<const std::string> sections);

// The <section> text of one slide, from "<section" to "</section>" with no line feed after it.
std::string section(const deck::Slide& slide);

// The attribute text of a start tag, each attribute with its leading blank: the id, the others but
// "style" in name order (an empty value as the name alone), then the style when it has
// declarations, the frame's positions first.
std::string attributes(std::string_view id, const deck::Attributes& attributes,
                       const std::optional<deck::Frame>& frame);

// `value` in double quotes; in apostrophes when it holds a double quote but no apostrophe; with
// both, in double quotes with each double quote written "&quot;".
std::string quoted(std::string_view value);

// Reads a deck source strictly. Every refusal is source::Error::Invalid "line {}: {}"; a text
// that is not UTF-8 is refused on the line of its first bad byte, "the text is not UTF-8".
// `bounded`, as loads ask, stops at the slide and element bounds of bounds.h with their messages.
quom::Result<Source, source::Error> parse(std::string_view text, bool bounded = false);

// The id and the other attributes of `tag`, the first of each name kept. Names are folded to
// lower case except on "svg" and "math". An id that breaks the id rule fails on the tag's line.
quom::Result<std::pair<std::optional<std::string>, deck::Attributes>, source::Error> split_id(
    std::span<const size_t> line_starts, const Tag& tag);

// Takes the frame out of an element's inline style when "left", "top", "width" and "height" all
// read as finite pixel numbers (negative sizes as 0): their declarations are removed, and the
// style with them when nothing else remains. Otherwise gives none and changes nothing.
std::optional<deck::Frame> frame_of(deck::Attributes& attributes);

}  // namespace tessavant::engine::html
