#include "host/render/faces.h"

#include FT_MULTIPLE_MASTERS_H

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace tessavant::host::render {

bool is_font_file(std::span<const unsigned char> bytes) {
  static constexpr std::array<std::array<unsigned char, 4>, 4> kSignatures = {
      {{0, 1, 0, 0}, {'t', 'r', 'u', 'e'}, {'O', 'T', 'T', 'O'}, {'t', 't', 'c', 'f'}}};
  if (bytes.size() < 4) return false;
  return std::any_of(kSignatures.begin(), kSignatures.end(), [&](const auto& signature) {
    return std::memcmp(bytes.data(), signature.data(), 4) == 0;
  });
}

FT_Outline* glyph_outline(FT_Face face, const engine::scene::GlyphRun& run, uint32_t id,
                          double size) {
  if (FT_Load_Glyph(face, id, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return nullptr;
  if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return nullptr;
  FT_Outline* outline = &face->glyph->outline;
  if (run.embolden) FT_Outline_Embolden(outline, static_cast<FT_Pos>(std::lround(size * 64 / 24)));
  if (run.skew && std::isfinite(*run.skew)) {
    const double shear = std::tan(*run.skew * std::numbers::pi / 180);
    // Past 64 (an angle within a degree of 90) the outline would leave FreeType's range.
    if (std::isfinite(shear) && std::abs(shear) < 64) {
      FT_Matrix slant{0x10000, static_cast<FT_Fixed>(std::lround(shear * 0x10000)), 0, 0x10000};
      FT_Outline_Transform(outline, &slant);
    }
  }
  return outline;
}

Faces::Faces() {
  if (FT_Init_FreeType(&library_) != 0) library_ = nullptr;
}

Faces::~Faces() {
  for (auto& [key, face] : faces_) {
    if (face) FT_Done_Face(face);
  }
  if (library_) FT_Done_FreeType(library_);
}

FT_Face Faces::prepare(const engine::scene::GlyphRun& run, double size) {
  if (!library_ || !is_font_file(run.font_data)) return nullptr;
  FT_Face& face = faces_[{run.font_data.data(), run.font_index}];
  if (!face &&
      FT_New_Memory_Face(library_, run.font_data.data(), static_cast<FT_Long>(run.font_data.size()),
                         static_cast<FT_Long>(run.font_index), &face) != 0) {
    face = nullptr;
  }
  if (!face) return nullptr;
  if (FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(size * 64)), 72, 72) != 0) {
    return nullptr;
  }
  if (FT_HAS_MULTIPLE_MASTERS(face)) {
    FT_MM_Var* axes = nullptr;
    if (FT_Get_MM_Var(face, &axes) == 0) {
      // 2.14 coordinates become 16.16 ones; axes the run leaves out stay at their default.
      std::vector<FT_Fixed> coords(axes->num_axis, 0);
      for (size_t i = 0; i < coords.size() && i < run.coords.size(); ++i) {
        coords[i] = static_cast<FT_Fixed>(run.coords[i]) * 4;
      }
      FT_Set_Var_Blend_Coordinates(face, static_cast<FT_UInt>(coords.size()), coords.data());
      FT_Done_MM_Var(library_, axes);
    }
  }
  return face;
}

}  // namespace tessavant::host::render
