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
// contents 2k + 2, the shared resources) and its content stream as object 2k + 2; for n pages,
// the resources as object 2n + 3, naming the glyph forms, which follow as objects 2n + 4, ... in
// order of first use. Every stream is compressed (FlateDecode). A glyph's outline is written
// once per file, as a form XObject, and each use of it is a placement and a `Do`: an ordinary
// page shows few distinct glyphs many times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/result.h"
#include "engine/office.h"
#include "host/documents/pdf_file.h"
#include "host/error.h"
#include "host/render/picture.h"

namespace tessavant::host::documents {

// One glyph's outline as a form XObject, in the glyph's own space (points, y upwards, the origin
// at the glyph's origin).
struct GlyphForm {
  std::string content;  // the outline as a path (m, l, c; each contour closed with h), then f
  // Its bounding box: the outline's, widened to whole points and by one point more.
  int64_t left = 0, bottom = 0, right = 0, top = 0;
};

// The glyph outlines one file draws, each once: the forms /G0, /G1, ... in order of first use.
class GlyphForms {
 public:
  GlyphForms();
  ~GlyphForms();
  GlyphForms(const GlyphForms&) = delete;
  GlyphForms& operator=(const GlyphForms&) = delete;

  // Appends the run to a content stream: its colour (rg), then each glyph that has an outline as
  // "q", the matrix [1 0 0 −1 x y] (cm) at its origin, its form (Do) and "Q". The outline is the
  // run's font's at the run's size, unhinted, at its variation, thickened by 1/24 of the size
  // when the run is synthetic bold and slanted by its slant angle. A run whose bytes are no font,
  // of a size that is not positive or above 65535, adds nothing; so does a glyph at a position
  // that is not finite.
  void draw(std::string& out, const engine::scene::GlyphRun& run);

  // Valid until the next draw.
  std::span<const GlyphForm> forms() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The content stream of one page: the matrix that turns the page's y-down points into PDF space,
// then each item. Rectangles get their fill (rg) and stroke (RG, w) colours and their path, a
// rectangle or an ellipse of four curves, painted by B, f, S or n; glyph runs as `forms` draws
// them, adding the outlines it had not drawn yet. Alpha is not written. What the PNG drawing
// skips is skipped here too: rectangles with a coordinate that is not finite or inverted edges,
// runs whose bytes are no font, glyphs with no outline.
std::string page_content(const render::Picture& picture, GlyphForms& forms);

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
  uint32_t resources() const { return static_cast<uint32_t>(2 * pages_ + 3); }

  PdfFile pdf_;
  GlyphForms forms_;
  size_t pages_;
  size_t added_ = 0;
};

// The PDF of every page of `document`, from one rendering (one layout of a text document). A
// rendering failure is returned unchanged.
quom::Result<std::string, HostError> page_pdf(const office::Document& document,
                                              const office::sheet::ComputedValues& values);

}  // namespace tessavant::host::documents
