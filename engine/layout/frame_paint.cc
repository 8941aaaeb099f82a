#include "engine/layout/frame_paint.h"

#include <hb-ot.h>

#include <algorithm>

namespace tessavant::engine::frame {
namespace {

// The 2.14 coordinates of `file` at the run's variations.
std::vector<int16_t> normalized_coords(const fonts::FontFile& file, const text::GlyphRun& run) {
  if (file.axes.empty()) return {};
  hb_variation_t variations[2] = {{HB_TAG('w', 'g', 'h', 't'), run.wght}, {}};
  unsigned count = 1;
  if (run.opsz) variations[count++] = {HB_TAG('o', 'p', 's', 'z'), *run.opsz};
  std::vector<int> coords(file.axes.size());
  hb_ot_var_normalize_variations(file.face, variations, count, coords.data(),
                                 static_cast<unsigned>(coords.size()));
  return {coords.begin(), coords.end()};
}

// A decoration's offset (upward from the baseline) and thickness in points, from the font's
// metrics; a font without them gets an offset of a tenth and a thickness of a twentieth of the
// size.
struct Decoration {
  float offset;
  float thickness;
};
Decoration decoration_of(const fonts::FontFile& file, float size, hb_ot_metrics_tag_t offset_tag,
                         hb_ot_metrics_tag_t size_tag, float fallback_offset) {
  const float scale = size / static_cast<float>(std::max(file.upem, 1u));
  hb_position_t offset = 0, thickness = 0;
  const bool has_offset = hb_ot_metrics_get_position(file.font, offset_tag, &offset);
  const bool has_size = hb_ot_metrics_get_position(file.font, size_tag, &thickness);
  return {has_offset ? static_cast<float>(offset) * scale : fallback_offset * size,
          has_size ? static_cast<float>(thickness) * scale : size / 20};
}

}  // namespace

void paint_run(scene::Scene& scene, const layout::PlacedLine& placed, const text::Layout& layout,
               const text::GlyphRun& run) {
  if (run.tab) return;
  const text::Line& line = layout.lines()[placed.line];
  const text::Style& style = layout.styles()[run.style];
  const float ox = placed.x;
  const float oy = placed.y - placed.top;

  scene::GlyphRun out;
  out.font_data = run.file->bytes;
  out.font_index = 0;
  out.size = style.size;
  out.coords = normalized_coords(*run.file, run);
  out.color = style.color;
  out.glyphs.reserve(run.glyphs.size());
  for (const text::Glyph& g : run.glyphs) {
    out.glyphs.push_back({g.id, ox + line.x + g.x + g.x_offset, oy + line.baseline - g.y_offset});
  }
  scene.items.emplace_back(scene::Glyphs{std::move(out)});

  const float left = ox + line.x + run.x;
  auto decorate = [&](Decoration d) {
    const float top = oy + line.baseline - d.offset;
    scene.items.emplace_back(
        scene::Rect{left, top, left + run.width, top + std::max(d.thickness, 0.5f), style.color});
  };
  if (style.underline) {
    decorate(decoration_of(*run.file, style.size, HB_OT_METRICS_TAG_UNDERLINE_OFFSET,
                           HB_OT_METRICS_TAG_UNDERLINE_SIZE, -0.1f));
  }
  if (style.strikethrough) {
    decorate(decoration_of(*run.file, style.size, HB_OT_METRICS_TAG_STRIKEOUT_OFFSET,
                           HB_OT_METRICS_TAG_STRIKEOUT_SIZE, 0.3f));
  }
}

}  // namespace tessavant::engine::frame

namespace tessavant::engine::layout {

void TextFrame::paint_lines(scene::Scene& scene, std::optional<uint32_t> page, bool markers) const {
  for (const PlacedLine& placed : lines_) {
    if (page && placed.page != *page) continue;
    if (placed.paragraph >= flow_.layouts.size()) continue;
    const ParagraphLayout& paragraph = *flow_.layouts[placed.paragraph];
    const auto lines = paragraph.text.lines();
    if (placed.line >= lines.size()) continue;
    if (markers && placed.line == 0 && paragraph.marker && !paragraph.marker->lines().empty()) {
      const text::Line& first = lines.front();
      const text::Line& mark = paragraph.marker->lines().front();
      PlacedLine at = placed;
      at.line = 0;
      at.x = placed.x - 0.35f * first.height - mark.width;
      at.y = placed.y + first.baseline - mark.baseline;
      for (const text::GlyphRun& run : mark.runs)
        frame::paint_run(scene, at, *paragraph.marker, run);
    }
    for (const text::GlyphRun& run : lines[placed.line].runs) {
      frame::paint_run(scene, placed, paragraph.text, run);
    }
  }
}

}  // namespace tessavant::engine::layout
