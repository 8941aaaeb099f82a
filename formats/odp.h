// ODP import: an OpenDocument presentation as a native deck. Every drawing page becomes one
// section and every rectangle, frame, ellipse and custom shape on it one element of the
// 960 × 540 canvas, its fill from its graphic style and its text as the ODT reader writes it.
// Speaker notes are left out; images, objects, tables and plug-ins are named in the warnings.
//
//   auto deck = QUOM_TRY(read::odp_source(package));   // deck.source: "<!doctype html>\n…"
//   Imported imported = QUOM_TRY(read::odp(package));  // the same source, loaded
//
// A page is scaled onto the canvas in each direction on its own: its size is its master page's
// page layout in "styles.xml", 720 × 405 points where that cannot be found or gives no size.
#pragma once

#include "base/result.h"
#include "formats/error.h"
#include "formats/import.h"
#include "formats/package.h"

namespace tessavant::formats::read {

// The page size used when a page's layout cannot be found or gives none, in points.
inline constexpr float kDefaultPageWidth = 720;
inline constexpr float kDefaultPageHeight = 405;

// The deck source of a presentation package and its warnings. Fails with the package reader's
// error when "content.xml" does not read, "invalid Office XML" over the parser's message when it
// does not parse; "styles.xml" is optional.
quom::Result<Translated, Error> odp_source(const Package& package);

// The deck `odp_source` describes, loaded by read::loaded.
quom::Result<Imported, Error> odp(const Package& package);

}  // namespace tessavant::formats::read
