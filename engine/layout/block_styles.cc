#include "engine/layout/block_styles.h"

#include <utility>

#include "engine/layout/text_layout.h"

namespace tessavant::engine::layout {
namespace {

constexpr geometry::Color kInk{0x1d, 0x1d, 0x1f, 255};
constexpr geometry::Color kLink{0x1a, 0x5f, 0xd6, 255};

// 1 a, 26 z, 27 aa: each place a letter, with no zero digit.
std::string letters_of(uint64_t n) {
  std::string out;
  while (n > 0) {
    --n;
    out.insert(out.begin(), static_cast<char>('a' + n % 26));
    n /= 26;
  }
  return out;
}

std::string roman_of(uint64_t n) {
  static constexpr std::pair<uint64_t, std::string_view> kTable[] = {
      {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
      {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
  std::string out;
  for (const auto& [value, digits] : kTable) {
    for (; n >= value; n -= value) out += digits;
  }
  return out;
}

}  // namespace

BlockStyles BlockStyles::pages() {
  return {kLink,
          {{{11, 400, kInk, 1.5f, 0, 6, 0},
            {30, 500, kInk, 1.2f, 0, 12, 1},
            {18, 600, kInk, 1.3f, 18, 6, 0},
            {14, 600, kInk, 1.35f, 14, 4, 0},
            {12, 600, kInk, 1.4f, 12, 4, 0}}}};
}

BlockStyles BlockStyles::cells(float size, geometry::Color color) {
  BlockStyles styles = pages();
  styles.blocks[0] = {size, 400, color, 1, 0, 6, 0};
  return styles;
}

std::string_view family_name(uint8_t family) {
  switch (family) {
    case 1:
      return "Petrona";
    case 2:
      return "JetBrains Mono";
    default:
      return "Inter";
  }
}

void push_defaults(text::Builder& builder, const BlockStyle& style) {
  builder.push_default(text::FamilyName{std::string(family_name(style.family))});
  builder.push_default(text::FontSize{style.size});
  builder.push_default(text::Weight{style.weight});
  builder.push_default(text::LineHeight{style.line_height});
  builder.push_default(text::Brush{style.color});
}

std::vector<std::optional<std::string>> list_markers(std::span<const flow::Paragraph> paragraphs) {
  static constexpr std::string_view kBullets[] = {"\u2022", "\u25e6", "\u25aa"};
  std::vector<std::optional<std::string>> out;
  out.reserve(paragraphs.size());
  std::vector<uint64_t> counters;
  for (const flow::Paragraph& p : paragraphs) {
    if (p.block.list == flow::List::kNone) {
      counters.clear();
      out.emplace_back();
      continue;
    }
    const size_t level = p.block.indent;
    counters.resize(level + 1, 0);
    if (p.block.list == flow::List::kBullet) {
      out.emplace_back(kBullets[level % 3]);
      continue;
    }
    const uint64_t n = ++counters[level];
    std::string text = level % 3 == 0   ? std::to_string(n)
                       : level % 3 == 1 ? letters_of(n)
                                        : roman_of(n);
    out.emplace_back(std::move(text) + ".");
  }
  return out;
}

}  // namespace tessavant::engine::layout
