// Painting placed lines into a scene: each glyph run with its underline and strikethrough.
// TextFrame::paint_lines (text_frame.h) paints a whole frame with its list markers.
#pragma once

#include "engine/layout/scene.h"
#include "engine/layout/text_frame.h"
#include "engine/layout/text_layout.h"

namespace tessavant::engine::frame {

// Appends `run`, a run of line `line.line` of `layout`, placed as `line` says: its glyphs, then
// an underline and a strikethrough when its style has them, each at least 0.5 points high, from
// the font's metrics and in the run's colour. A tab paints nothing.
// REQUIRES: line.line < layout.lines().size().
void paint_run(scene::Scene& scene, const layout::PlacedLine& line, const text::Layout& layout,
               const text::GlyphRun& run);

}  // namespace tessavant::engine::frame
