#include "engine/layout/cell_scene.h"

#include <utility>
#include <vector>

#include "engine/layout/text_frame.h"

namespace tessavant::engine::sheet {

scene::Scene cell_scene(fonts::Fonts& fonts, std::string_view text, const Style& style,
                        geometry::Color color, float width, float size) {
  flow::Paragraph paragraph;
  paragraph.text = text;
  if (!text.empty()) {
    flow::Marks marks;
    marks.bold = style.bold;
    marks.italic = style.italic;
    if (style.color) marks.color = geometry::Color::parse(*style.color);
    paragraph.spans.push_back({std::move(marks), {0, text.size()}});
  }
  std::vector<flow::Paragraph> paragraphs;
  paragraphs.push_back(std::move(paragraph));
  layout::LayoutCache cache;
  layout::TextFrame stacked = layout::TextFrame::stack(
      cache.flow(fonts, std::move(paragraphs), layout::BlockStyles::cells(size, color), width), 0,
      0);
  std::vector<layout::PlacedLine> first(stacked.lines().begin(), stacked.lines().begin() + 1);
  const layout::TextFrame label = layout::TextFrame::new_(stacked.flow(), std::move(first));
  scene::Scene out;
  label.paint_lines(out, std::nullopt, true);
  return out;
}

}  // namespace tessavant::engine::sheet
