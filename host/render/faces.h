// The FreeType faces that the PNG and PDF drawings open from glyph runs' font bytes: once per
// font file and collection index within one drawing, set to each run's size and variation.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cstdint>
#include <map>
#include <span>
#include <utility>

#include "engine/layout/scene.h"

namespace tessavant::host::render {

// Whether the bytes begin with a TrueType (00 01 00 00 or "true"), OpenType ("OTTO") or
// collection ("ttcf") signature.
bool is_font_file(std::span<const unsigned char> bytes);

// Faces of one drawing, on one thread. The font bytes must outlive it.
// The outline of glyph `id` of a face that prepare() set to `size`: unhinted, thickened by 1/24 of
// the size when the run is synthetic bold, then slanted by the tangent of the run's slant angle
// (x moves by y times it); in 26.6 units with y upwards, valid until the face loads another
// glyph. Null for a glyph the face does not have or that is no outline (a colour bitmap).
FT_Outline* glyph_outline(FT_Face face, const engine::scene::GlyphRun& run, uint32_t id,
                          double size);

class Faces {
 public:
  Faces();
  ~Faces();
  Faces(const Faces&) = delete;
  Faces& operator=(const Faces&) = delete;

  // The run's face scaled to `size` (pixels or points: one unit per 1/72 inch at 72 dpi) at the
  // run's variation coordinates, or null when its bytes are no font or FreeType refuses them.
  // The face stays valid, and keeps that size and variation, until the next call.
  FT_Face prepare(const engine::scene::GlyphRun& run, double size);

  FT_Library library() const { return library_; }

 private:
  FT_Library library_ = nullptr;
  std::map<std::pair<const unsigned char*, uint32_t>, FT_Face> faces_;
};

}  // namespace tessavant::host::render
