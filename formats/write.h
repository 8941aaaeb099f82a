// The export of an open document to an office file: the writer chosen by the document's kind and
// the target's extension, and the plain-text and RTF writers of text documents.
//
//   quom::Bytes bytes = QUOM_TRY(write::export_(document, values, "rtf"));
//
// Text documents export as "txt", "rtf", "docx" and "odt" (formats/write_text.h), workbooks as
// "csv", "xlsx" and "ods" (formats/write_sheet.h); every other pair, and every deck, fails with
// "this document cannot be exported as .{extension}". The extension is compared as given: the
// caller lower-cases it first. Writers build the whole file in memory; nothing touches a file
// but the XLSX writer's own scratch folder.
#pragma once

#include <span>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "engine/document.h"
#include "engine/flow.h"
#include "engine/sheet_input.h"
#include "formats/error.h"

namespace quom {
class TextHandler;
}

namespace tessavant::formats::write {

// The file of `extension` (without its dot) for `document`. `values` are the calculated formula
// values of a workbook (read by the workbook writers only). The document is not changed. Errors
// are single messages, the workbook and package writers' passed through as they are.
quom::Result<quom::Bytes, Error> export_(const engine::Document& document,
                                         const engine::sheet::ComputedValues& values,
                                         std::string_view extension);

// The body's text exactly as stored, UTF-8 without a byte-order mark.
quom::Bytes txt(const quom::TextHandler& body);

// RTF of the paragraphs: one group per span carrying only bold ("\b "), italic ("\i ") and
// underline ("\ul "), "\par" and a line feed after every paragraph, in the font "Inter";
// characters from U+0080 as "\u{n}?" per UTF-16 unit, n read as a signed 16-bit number.
quom::Bytes rtf(std::span<const engine::flow::Paragraph> paragraphs);
quom::Bytes rtf(const quom::TextHandler& body);

}  // namespace tessavant::formats::write
