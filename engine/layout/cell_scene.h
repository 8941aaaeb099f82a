// The label of a workbook cell as a scene: one line of its display text in the cell's bold,
// italic and colour, with its top-left corner at (0, 0).
//
//   scene::Scene label = sheet::cell_scene(fonts, "Total", cell.style, {0, 0, 0, 255}, 80, 10);
#pragma once

#include <string_view>

#include "engine/geometry.h"
#include "engine/layout/fonts.h"
#include "engine/layout/scene.h"
#include "engine/sheet.h"

namespace tessavant::engine::sheet {

// Lays `text` out at `width` in body text of `size` points, weight 400 and line height 1, in
// `color` unless the style's colour text parses as a colour, and paints its first line only:
// text past the first line break is cut; a word wider than the width runs past it.
scene::Scene cell_scene(fonts::Fonts& fonts, std::string_view text, const Style& style,
                        geometry::Color color, float width, float size);

}  // namespace tessavant::engine::sheet
