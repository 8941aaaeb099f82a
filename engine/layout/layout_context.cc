#include "engine/layout/layout_context.h"

#include <bit>
#include <functional>

namespace tessavant::engine::text {
namespace {

// Random weights and sizes would otherwise grow the cache without end.
constexpr size_t kMostCachedFonts = 256;

}  // namespace

LayoutContext::LayoutContext() : buffer_(hb_buffer_create()) {}

LayoutContext::~LayoutContext() {
  for (auto& [key, font] : fonts_) hb_font_destroy(font);
  hb_buffer_destroy(buffer_);
}

size_t LayoutContext::KeyHash::operator()(const Key& k) const {
  size_t h = std::hash<const void*>()(k.file);
  h = h * 31 + std::bit_cast<uint32_t>(k.wght);
  return h * 31 + std::bit_cast<uint32_t>(k.opsz);
}

hb_buffer_t* LayoutContext::buffer() {
  hb_buffer_clear_contents(buffer_);
  return buffer_;
}

hb_font_t* LayoutContext::font(const fonts::FontFile& file, float wght, std::optional<float> opsz) {
  Key key{&file, wght, opsz ? *opsz : -1};
  if (auto it = fonts_.find(key); it != fonts_.end()) return it->second;
  if (fonts_.size() >= kMostCachedFonts) {
    for (auto& [k, font] : fonts_) hb_font_destroy(font);
    fonts_.clear();
  }
  // A font of its own, not a sub-font: a sub-font would take its advances from its parent, at the
  // parent's variations.
  hb_font_t* font = hb_font_create(file.face);
  hb_variation_t variations[2] = {{HB_TAG('w', 'g', 'h', 't'), wght},
                                  {HB_TAG('o', 'p', 's', 'z'), opsz ? *opsz : 0}};
  hb_font_set_variations(font, variations, opsz ? 2 : 1);
  hb_font_make_immutable(font);
  fonts_.emplace(key, font);
  return font;
}

std::vector<Glyph> shape(LayoutContext& context, const fonts::FontFile& file, std::string_view text,
                         size_t begin, size_t end, float size, float wght,
                         std::optional<float> opsz, bool right_to_left) {
  hb_font_t* font = context.font(file, wght, opsz);
  hb_buffer_t* buffer = context.buffer();
  hb_buffer_add_utf8(buffer, text.data(), static_cast<int>(text.size()),
                     static_cast<unsigned>(begin), static_cast<int>(end - begin));
  hb_buffer_set_direction(buffer, right_to_left ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(font, buffer, nullptr, 0);
  unsigned count = 0;
  const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
  const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
  const float scale = size / static_cast<float>(file.upem);
  std::vector<Glyph> glyphs(count);
  float x = 0;
  for (unsigned i = 0; i < count; ++i) {
    Glyph& g = glyphs[i];
    g.id = infos[i].codepoint;
    g.cluster = infos[i].cluster;
    g.x = x;
    // A missing glyph stays where its pen is: shaping would place a missing mark on, above or
    // below a missing base as if both were drawn, lifting a box off the line's baseline.
    if (g.id != 0) {
      g.x_offset = static_cast<float>(positions[i].x_offset) * scale;
      g.y_offset = static_cast<float>(positions[i].y_offset) * scale;
    }
    g.advance = static_cast<float>(positions[i].x_advance) * scale;
    x += g.advance;
  }
  return glyphs;
}

}  // namespace tessavant::engine::text
