// Long DOCX files as LibreOffice writes them, for the DOCX reader's tests and benchmark: the text
// of formats/testing/pages_odt.py converted by soffice, its "docProps/core.xml" taken out.
#pragma once

#include <filesystem>
#include <string_view>

#include "formats/tests/libreoffice.h"

namespace tessavant::formats::pages_docx {

// Rewrites the ZIP file `in` to `out` without its entry `part` (Python's zipfile, so that a
// writer other than ours packs it). False when that fails.
bool without_part(const std::filesystem::path& in, const std::filesystem::path& out,
                  std::string_view part);

// Writes "pages{N}.fodt" of about `pages` pages into `dir`, converts it to DOCX there with the
// profile of `scratch`, and returns "pages{N}-nocore.docx", the DOCX without "docProps/core.xml";
// an empty path when a step failed.
std::filesystem::path make(const libreoffice::Scratch& scratch, int pages,
                           const std::filesystem::path& dir);

}  // namespace tessavant::formats::pages_docx
