// Loading native sources: a new text document or workbook from an XML source, a new deck from its
// HTML, and the strict check every XML text passes before it is written. Document::load and
// Document::save (document.h) choose between these by the content; imports use them directly.
//
//   Document d = QUOM_TRY(xml::load("<workbook>\n<sheet name=\"A\">\n</sheet>\n</workbook>"));
//   QUOM_TRY(xml::validate(text_about_to_be_written));
#pragma once

#include <string_view>

#include "base/result.h"
#include "engine/source.h"

namespace tessavant::engine {
class Document;
}

namespace tessavant::engine::xml {

// A new document of the kind the root names ("document" a text document, "workbook" a workbook)
// holding the source, with the root's "original" stored; its content is committed and a new
// transaction is open. The source is read strictly with its ids checked; another root fails with
// Invalid "the source root is <document> or <workbook>"; a source past a bound of bounds.h (its
// XML elements, a text document's paragraphs or formatting marks, a workbook's cells) fails with
// that bound's message before the document is filled; a reader's, reconcile's or engine's failure
// is returned and the new document dropped.
quom::Result<Document, source::Error> load(std::string_view text);

// Reads `text` as load would, with its ids checked and its paragraphs or sheets read, and keeps
// nothing: the same errors, and Ok when load would accept it.
quom::Result<void, source::Error> validate(std::string_view text);

}  // namespace tessavant::engine::xml

namespace tessavant::engine::html {

// A new deck holding the HTML source, with its original stored; committed, with a new transaction
// open. A deck past the slide or slide element bound of bounds.h fails with its message while it
// is read; a reader's, reconcile's or engine's failure is returned and the new document dropped.
quom::Result<Document, source::Error> load(std::string_view text);

}  // namespace tessavant::engine::html
