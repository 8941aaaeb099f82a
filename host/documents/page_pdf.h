// The PDF of a text document or workbook: every page rendered (host/render/scene.h) and drawn as
// PDF paths, glyphs as filled outlines, so the file embeds no fonts.
//
//   std::string pdf = QUOM_TRY(documents::page_pdf(document, values));
//
// Objects: 1 the catalog, 2 the page tree, page k as object 2k + 1 (parent 2, its media box,
// contents 2k + 2, no resources) and its content stream, uncompressed, as object 2k + 2.
#pragma once

#include <string>

#include "base/result.h"
#include "engine/office.h"
#include "host/error.h"
#include "host/render/picture.h"

namespace tessavant::host::documents {

// The content stream of one page: the matrix that turns the page's y-down points into PDF space,
// then each item. Rectangles get their fill (rg) and stroke (RG, w) colours and their path, a
// rectangle or an ellipse of four curves, painted by B, f, S or n; glyph runs their colour and
// each glyph's outline at the run's size, variation, synthetic bold and slant, filled. Alpha is
// not written. What the PNG drawing skips is skipped here too: rectangles with a coordinate that
// is not finite or inverted edges, runs whose bytes are no font, glyphs with no outline.
std::string page_content(const render::Picture& picture);

// The PDF of every page of `document`: page 1 is rendered once for the count, then every page
// again. A rendering failure is returned unchanged.
quom::Result<std::string, HostError> page_pdf(const office::Document& document,
                                              const office::sheet::ComputedValues& values);

}  // namespace tessavant::host::documents
