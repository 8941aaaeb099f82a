// DOCX import: a word-processing package turned into the native flow source of a text document,
// and the warnings that name what the native model cannot hold.
//
//   DocxSource built = QUOM_TRY(read::docx_source(package));
//   built.source;    // "<document>\n<p style=\"h1\"><span
//   bold=\"true\">Intro</span></p>...</document>" Imported imported =
//   QUOM_TRY(read::docx(package));  // the same source, loaded
//
// Every element named "p" of "word/document.xml" (in tables and text boxes too) becomes one
// paragraph: its style id gives the title or heading style, its properties the alignment, the
// list (looked up in "word/numbering.xml") and the indent. Every run ("r") of it becomes one span
// with the run properties of the paragraph's style, the run's character style (both resolved
// through "word/styles.xml") and the run's own, and the link of the hyperlink around it (through
// "word/_rels/document.xml.rels"). Text is what "t", "tab", "br" and "cr" give; deleted text,
// fields and drawings give none. Tables, drawings, notes, tracked changes, content controls and
// the like lose their structure and are named in the warnings.
//
// Text belongs to its nearest run, and a run to its nearest paragraph: a paragraph in a text box
// inside a run is a paragraph of its own, and its text is not the outer run's too. So the source
// grows linearly with the part, and no nesting depth costs stack.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "formats/error.h"
#include "formats/import.h"
#include "formats/package.h"

namespace tessavant::formats::read {

// The flow source built from a package, before it is loaded, and the warnings.
struct DocxSource {
  std::string source;
  std::vector<std::string> warnings;
  // What the source reads as, built beside it; none where it would not read.
  std::optional<std::vector<engine::xml::Written>> paragraphs;
};

// The warnings, in this order, for the elements of these local names anywhere in the document
// part.
inline constexpr std::string_view kDocxWarningNames[] = {
    "tbl",
    "drawing",
    "object",
    "footnoteReference",
    "endnoteReference",
    "headerReference",
    "footerReference",
    "commentReference",
    "ins",
    "del",
    "altChunk",
    "pict",
    "sdt",
    "fldChar",
};

// The source "<document>\n", one "<p ...>...</p>" per paragraph (the empty "<p/>" when there is
// none) and "</document>", with the warnings. Fails with the package's error when
// "word/document.xml" cannot be read, with "invalid Office XML" over the parser's message when it
// does not parse, and with "DOCX text expands beyond 200 MB" when the source would grow past
// kMaxExpandedBytes. The optional parts count as absent when missing or malformed.
quom::Result<DocxSource, Error> docx_source(const Package& package);
// docx_source without writing the source: its size, the warnings and the paragraphs, and the
// same errors.
quom::Result<Measured, Error> docx_measure(const Package& package);

// docx_source loaded as a new text document (read::loaded): a source the engine refuses gives an
// UnsupportedOfficeImport.
quom::Result<Imported, Error> docx(const Package& package);

}  // namespace tessavant::formats::read
