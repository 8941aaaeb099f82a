#include "engine/layout/flow_layout.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>

namespace tessavant::engine::layout {
namespace {

// The bytes a paragraph key hashes: each field in a fixed order, strings with their lengths, so
// that no two different inputs give the same bytes.
class KeyBytes {
 public:
  void number(uint64_t v) { bytes_.append(reinterpret_cast<const char*>(&v), sizeof v); }
  void real(float v) {
    uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    number(bits);
  }
  void string(std::string_view s) {
    number(s.size());
    bytes_ += s;
  }
  template <class T>
  void optional(const std::optional<T>& v) {
    number(v.has_value());
    if (v) value(*v);
  }
  void value(const std::string& s) { string(s); }
  void value(const geometry::Color& c) { number(c.r | c.g << 8 | c.b << 16 | uint64_t{c.a} << 24); }
  void value(flow::Family f) { number(static_cast<uint64_t>(f)); }
  void value(uint16_t v) { number(v); }
  uint64_t hash() const { return std::hash<std::string_view>{}(bytes_); }

 private:
  std::string bytes_;
};

float layout_width(float width) {
  return std::isnan(width) ? 1 : std::max(width, 1.f);
}

text::Alignment alignment_of(flow::Align align) {
  switch (align) {
    case flow::Align::kCenter:
      return text::Alignment::kCenter;
    case flow::Align::kEnd:
      return text::Alignment::kEnd;
    case flow::Align::kJustify:
      return text::Alignment::kJustify;
    case flow::Align::kStart:
      break;
  }
  return text::Alignment::kStart;
}

void push_marks(text::Builder& builder, const flow::Marks& marks, const BlockStyles& styles,
                const BlockStyle& block, size_t begin, size_t end) {
  if (marks.bold) builder.push(text::Weight{block.weight >= 500 ? 800.f : 700.f}, begin, end);
  if (marks.italic) builder.push(text::Italic{}, begin, end);
  if (marks.underline || marks.link) builder.push(text::Underline{}, begin, end);
  if (marks.strike) builder.push(text::Strikethrough{}, begin, end);
  if (marks.link) {
    builder.push(text::Brush{marks.color.value_or(styles.link_color)}, begin, end);
  } else if (marks.color) {
    builder.push(text::Brush{*marks.color}, begin, end);
  }
  if (marks.family)
    builder.push(text::FamilyName{std::string(family_name(*marks.family))}, begin, end);
  if (marks.size) builder.push(text::FontSize{static_cast<float>(*marks.size)}, begin, end);
}

// One paragraph's layout at `width`, with its marker when it has one.
ParagraphLayout lay_out_paragraph(fonts::Fonts& fonts, const flow::Paragraph& paragraph,
                                  const std::optional<std::string>& marker,
                                  const BlockStyles& styles, float width) {
  width = layout_width(width);
  const BlockStyle& block = styles.of(paragraph.block.style);
  text::Builder builder(fonts, paragraph.text);
  push_defaults(builder, block);
  for (const flow::Span& span : paragraph.spans) {
    push_marks(builder, span.marks, styles, block, span.range.start, span.range.end);
  }
  ParagraphLayout out{builder.build(), std::nullopt, 0, block.space_before, block.space_after};

  const float unit = std::max(block.size * 1.6f, 18.f);
  const int levels = paragraph.block.indent + (paragraph.block.list != flow::List::kNone);
  // A negative or NaN product (from a style's size) indents nothing.
  out.indent = std::max(std::min(static_cast<float>(levels) * unit, width * 0.75f), 0.f);
  const float break_width = std::max(width - out.indent, 1.f);
  out.text.break_lines(fonts, break_width);
  out.text.align(break_width, alignment_of(paragraph.block.align));
  out.text.settle();

  if (marker) {
    text::Builder marker_builder(fonts, *marker);
    push_defaults(marker_builder, block);
    if (!paragraph.spans.empty() && paragraph.spans.front().range.start == 0) {
      const flow::Marks& first = paragraph.spans.front().marks;
      if (first.color) marker_builder.push_default(text::Brush{*first.color});
      if (first.size) marker_builder.push_default(text::FontSize{static_cast<float>(*first.size)});
    }
    out.marker = marker_builder.build();
    out.marker->settle();
  }
  return out;
}

}  // namespace

uint64_t paragraph_key(const flow::Paragraph& paragraph, const std::optional<std::string>& marker,
                       float width, const BlockStyles& styles) {
  KeyBytes key;
  key.string(paragraph.text);
  key.number(paragraph.spans.size());
  for (const flow::Span& span : paragraph.spans) {
    const flow::Marks& m = span.marks;
    key.number(m.bold | m.italic << 1 | m.underline << 2 | m.strike << 3);
    key.optional(m.link);
    key.optional(m.color);
    key.optional(m.family);
    key.optional(m.size);
    key.number(span.range.start);
    key.number(span.range.end);
  }
  const flow::Block& b = paragraph.block;
  key.number(static_cast<uint64_t>(b.style) | static_cast<uint64_t>(b.list) << 8 |
             uint64_t{b.indent} << 16 | static_cast<uint64_t>(b.align) << 24);
  key.optional(marker);
  key.real(width);
  // The table too, so that a cache kept across calls with another table never hands back a
  // layout in the old one's styles.
  key.value(styles.link_color);
  for (const BlockStyle& s : styles.blocks) {
    for (float v : {s.size, s.weight, s.line_height, s.space_before, s.space_after}) key.real(v);
    key.value(s.color);
    key.number(s.family);
  }
  return key.hash();
}

FlowLayout LayoutCache::flow(fonts::Fonts& fonts, std::vector<flow::Paragraph> paragraphs,
                             const BlockStyles& styles, float width) {
  const std::vector<std::optional<std::string>> markers = list_markers(paragraphs);
  std::unordered_map<uint64_t, Rc<const ParagraphLayout>> before = std::move(layouts_);
  layouts_.clear();
  FlowLayout out;
  out.width = width;
  out.layouts.reserve(paragraphs.size());
  for (size_t i = 0; i < paragraphs.size(); ++i) {
    const uint64_t key = paragraph_key(paragraphs[i], markers[i], width, styles);
    Rc<const ParagraphLayout> layout;
    if (auto it = before.find(key); it != before.end()) {
      layout = it->second;
    } else {
      layout = Rc<const ParagraphLayout>::make(
          lay_out_paragraph(fonts, paragraphs[i], markers[i], styles, width));
    }
    layouts_.insert_or_assign(key, layout);
    out.layouts.push_back(std::move(layout));
  }
  out.paragraphs = std::move(paragraphs);
  return out;
}

const Rc<const ParagraphLayout>* LayoutCache::find(uint64_t key) const {
  auto it = layouts_.find(key);
  return it == layouts_.end() ? nullptr : &it->second;
}

}  // namespace tessavant::engine::layout
