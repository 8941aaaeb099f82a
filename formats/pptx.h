// PPTX import: an Office Open XML presentation as a native deck. Every slide of
// "ppt/presentation.xml" becomes one section and every shape ("sp", at any depth) one element on
// the 960 × 540 canvas: a plain, rectangle or ellipse box with an optional solid fill, and its
// runs' text with bold, italic, size and colour. What the deck cannot hold (pictures, tables,
// media, connectors, groups' own transforms, other geometry, rotation) is named in the warnings.
//
//   auto deck = QUOM_TRY(read::pptx_source(package));   // deck.source: "<!doctype html>\n…"
//   Imported imported = QUOM_TRY(read::pptx(package));  // the same source, loaded
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "formats/error.h"
#include "formats/import.h"
#include "formats/package.h"

namespace tessavant::formats::read {

// The deck source of a presentation package and its warnings, sorted by their bytes without
// repeats. Fails with the package reader's error for a missing or unreadable presentation,
// relationships or slide part, with "invalid Office XML" over the parser's message for one that
// is not well-formed, with "slide has no relationship" for a slide entry without "r:id", and with
// "slide relationship is missing" for one whose id the relationships do not hold.
quom::Result<Translated, Error> pptx_source(const Package& package);

// The deck `pptx_source` describes, loaded by read::loaded.
quom::Result<Imported, Error> pptx(const Package& package);

}  // namespace tessavant::formats::read
