// The DOCX and ODT writers of text documents: the body's paragraphs (engine/flow.h) as an Office
// Open XML word-processing package and as an OpenDocument text package, built in memory.
//
//   quom::Bytes docx = QUOM_TRY(write::docx(body));   // body: the document's root text "body"
//   quom::Bytes odt = QUOM_TRY(write::odt(flow::paragraphs(body)));
//
// Every XML part is UTF-8 without an XML declaration; text and attribute values from the document
// pass through the XML escape (engine/text_escape.h), which writes U+FFFD for a character XML
// cannot hold. Neither writer fails on content; the only errors are the package
// writer's (formats/package_writer.h), returned as they are. Cost: linear in the body.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "base/bytes.h"
#include "base/result.h"
#include "engine/flow.h"
#include "formats/error.h"

namespace quom {
class TextHandler;
}

namespace tessavant::formats::write {

// The document-wide list of hyperlink targets of a DOCX body, in order of first use.
class LinkTargets {
 public:
  // The zero-based position of `target` (matched by exact text), appended when it is new.
  size_t number(std::string_view target);
  const std::vector<std::string>& targets() const { return targets_; }

 private:
  std::vector<std::string> targets_;
  boost::unordered_flat_map<std::string, size_t> positions_;
};

// One paragraph as its "<w:p>" element: paragraph style, alignment and list or indent, then one
// run per span (inside "<w:hyperlink r:id="link{}">" for a linked span, numbering its target in
// `links`), tabs as "<w:tab/>" and line separators (U+2028) as "<w:br/>".
std::string word_paragraphs(const engine::flow::Paragraph& paragraph, LinkTargets& links);

// One "<Relationship>" element: `id`, the type `type` under the transitional relationships
// namespace, the escaped `target`, and TargetMode="External" when `type` is "hyperlink".
std::string relationships(std::string_view id, std::string_view type, std::string_view target);

// Span text as ODF text, character by character: a tab as "<text:tab/>", every space as
// "<text:s/>", U+2028 as "<text:line-break/>", every other character escaped.
std::string odf_text(std::string_view text);

// The DOCX package: "[Content_Types].xml", "_rels/.rels", "word/_rels/document.xml.rels",
// "word/document.xml", "word/styles.xml", "word/numbering.xml", in that order.
quom::Result<quom::Bytes, Error> docx(std::span<const engine::flow::Paragraph> paragraphs);
quom::Result<quom::Bytes, Error> docx(const quom::TextHandler& body);

// The ODT package (formats/odf_package.h) with automatic paragraph and text styles named P{n}
// and T{n} from one counter, and flat lists.
quom::Result<quom::Bytes, Error> odt(std::span<const engine::flow::Paragraph> paragraphs);
quom::Result<quom::Bytes, Error> odt(const quom::TextHandler& body);

}  // namespace tessavant::formats::write
