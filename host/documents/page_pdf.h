// The PDF of a text document or workbook: every page rendered (host/render/scene.h) and drawn as
// PDF paths, glyphs as filled outlines, so the file embeds no fonts.
//
//   std::string pdf = QUOM_TRY(documents::page_pdf(document, values));
//
//   documents::PagePdf pdf(pictures.size());
//   for (const render::Picture& page : pictures) pdf.add(page);
//   std::string bytes = std::move(pdf).finish();
//
// Objects: 1 the catalog, 2 the page tree, page k as object 2k + 1 (parent 2, its media box,
// contents 2k + 2, no resources) and its content stream, uncompressed, as object 2k + 2.
#pragma once

#include <cstddef>
#include <string>

#include "base/result.h"
#include "engine/office.h"
#include "host/documents/pdf_file.h"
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

// A PDF written page by page from page pictures.
class PagePdf {
 public:
  // REQUIRES: `pages` is at least 1.
  explicit PagePdf(size_t pages);

  // Appends the next page. REQUIRES: fewer than `pages` pages were added.
  void add(const render::Picture& page);

  // The whole file. REQUIRES: `pages` pages were added.
  std::string finish() &&;

 private:
  PdfFile pdf_;
  size_t pages_;
  size_t added_ = 0;
};

// The PDF of every page of `document`, from one rendering (one layout of a text document). A
// rendering failure is returned unchanged.
quom::Result<std::string, HostError> page_pdf(const office::Document& document,
                                              const office::sheet::ComputedValues& values);

}  // namespace tessavant::host::documents
