#include "engine/layout/text_frame.h"

#include <utility>

namespace tessavant::engine::layout {

TextFrame TextFrame::new_(FlowLayout flow, std::vector<PlacedLine> lines) {
  TextFrame frame;
  frame.first_lines_.assign(flow.paragraphs.size(), 0);
  std::vector<bool> seen(flow.paragraphs.size(), false);
  for (size_t i = 0; i < lines.size(); ++i) {
    const uint32_t p = lines[i].paragraph;
    if (p < seen.size() && !seen[p]) {
      seen[p] = true;
      frame.first_lines_[p] = static_cast<uint32_t>(i);
    }
  }
  frame.flow_ = std::move(flow);
  frame.lines_ = std::move(lines);
  return frame;
}

TextFrame TextFrame::stack(FlowLayout flow, float x, float y) {
  std::vector<PlacedLine> placed;
  const size_t count = flow.layouts.size();
  for (size_t p = 0; p < count; ++p) {
    const ParagraphLayout& layout = *flow.layouts[p];
    if (p > 0) y += layout.space_before;
    const auto lines = layout.text.lines();
    for (size_t l = 0; l < lines.size(); ++l) {
      placed.push_back({static_cast<uint32_t>(p), static_cast<uint32_t>(l), 0, x + layout.indent, y,
                        lines[l].height, lines[l].top});
      y += lines[l].height;
    }
    if (p + 1 < count) y += layout.space_after;
  }
  return new_(std::move(flow), std::move(placed));
}

}  // namespace tessavant::engine::layout

namespace tessavant::engine::page {

Pages paginate(layout::FlowLayout flow, const Page& page) {
  const float content = page.height - 2 * page.margin;
  const float stride = page.height + kPageGap;
  float used = 0;
  uint32_t index = 0;
  std::vector<layout::PlacedLine> placed;
  const auto& layouts = flow.layouts;
  for (size_t p = 0; p < layouts.size(); ++p) {
    const layout::ParagraphLayout& layout = *layouts[p];
    const auto lines = layout.text.lines();
    if (used > 0) {
      if (p < flow.paragraphs.size() && flow.paragraphs[p].block.style != flow::Style::kBody) {
        // Keep a heading with the first line of what follows.
        float need = used + layout.space_before + layout.space_after;
        for (const text::Line& line : lines) need += line.height;
        if (p + 1 < layouts.size()) {
          const layout::ParagraphLayout& next = *layouts[p + 1];
          need += next.space_before;
          if (!next.text.lines().empty()) need += next.text.lines().front().height;
        }
        if (need > content) {
          ++index;
          used = 0;
        }
      }
      if (used > 0) used += layout.space_before;
    }
    for (size_t l = 0; l < lines.size(); ++l) {
      const float h = lines[l].height;
      if (used > 0 && used + h > content) {
        ++index;
        used = 0;
      }
      placed.push_back({static_cast<uint32_t>(p), static_cast<uint32_t>(l), index,
                        page.margin + layout.indent, page.margin + stride * index + used, h,
                        lines[l].top});
      used += h;
    }
    used += layout.space_after;
  }
  return {layout::TextFrame::new_(std::move(flow), std::move(placed)), index + 1, page.width,
          page.height, page.margin};
}

}  // namespace tessavant::engine::page
