// OpenDocument text as native flow source: the paragraphs and headings of a parsed part with
// their spans, and the ODT import that ties them to a package.
//
//   read::OdfStyles styles = read::odf_styles(package);
//   std::string lines = read::odf_paragraphs(content, styles);
//   // <p style="h2" align="center"><span bold="true">Intro</span></p>\n
//
// Headings become "h1" to "h3" by outline level, a paragraph styled "Title" (or a child of it) a
// title; a paragraph's style gives its alignment and indent, its nearest enclosing list the list
// kind. Text, "s" (spaces), "tab" and "line-break" become spans with the formatting of the styles
// around them; "href" makes a link. What the native model cannot hold is only warned about.
#pragma once

#include <pugixml.hpp>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "formats/error.h"
#include "formats/import.h"
#include "formats/odf_styles.h"
#include "formats/package.h"
#include "formats/read.h"

namespace tessavant::formats::read {

// The flow XML lines of every "p" and "h" element below `root`, wherever they lie (in lists,
// table cells, frames, notes), in document order: "<p{attributes}>{spans}</p>" and a line feed
// each, the attributes in the order style, align, indent, list. "<p/>" alone when there is none.
std::string odf_paragraphs(pugi::xml_node root, const OdfStyles& styles);
// The same, with the subtrees of elements below `root` whose local name is one of `apart` left
// out (their paragraphs belong to them, not to `root`: a shape nested in a shape), and writing
// stopped once the text is longer than `limit` bytes, which the caller tells by its length.
std::string odf_paragraphs(pugi::xml_node root, const OdfStyles& styles,
                           std::span<const std::string_view> apart, size_t limit);

// Appends to `out` the spans of the inline content of `node`: its own style (its "style-name"
// over `inherited`, then "link" from its "href") for its text, and so on down for its child
// elements. A paragraph or heading nested inside is its own paragraph and adds nothing here.
// Stops once `out` is longer than `limit` bytes.
void odf_inline(pugi::xml_node node, const Style& inherited, const OdfStyles& styles,
                std::string& out, size_t limit = SIZE_MAX);

// How long a reader's native source may grow from `xml_bytes` of XML: sixteen times as long, and
// 1 MB more, and no longer than a native file (kMaxSourceBytes). A style's formatting is repeated
// on every span and shape that uses it, so without a bound a small file could make a source of
// any size.
inline size_t source_limit(uint64_t xml_bytes) {
  constexpr uint64_t kSlack = 1 << 20;
  return static_cast<size_t>(std::min<uint64_t>(
      std::min<uint64_t>(xml_bytes, UINT64_MAX / 32) * 16 + kSlack, kMaxSourceBytes));
}

// The refusal of a source that grew to `size` bytes, past source_limit: the native file bound's
// (outside_native_model of kSourceTooLarge) past kMaxSourceBytes, else "the file's content grows
// beyond sixteen times its size in the native model".
Error too_long_source(size_t size = 0);

// The bytes of XML that the ODF readers read from `package`: "content.xml" and "styles.xml".
uint64_t odf_xml_bytes(const Package& package);

// The ODT reader: "content.xml" (required) as flow source, with the warnings for tables, images,
// objects, notes, tracked changes and annotations in it and for headers and footers in
// "styles.xml". Fails with "missing Office part content.xml" or "invalid Office XML" over the
// parser's message.
quom::Result<Translated, Error> odt_source(const Package& package);
// odt_source without writing the source: its size, the warnings and the paragraphs, and the same
// errors.
quom::Result<Measured, Error> odt_measure(const Package& package);

// The document of odt_source through `loaded`.
quom::Result<Imported, Error> odt(const Package& package);

}  // namespace tessavant::formats::read
