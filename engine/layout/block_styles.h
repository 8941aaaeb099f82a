// How each kind of paragraph looks, and the list markers of a run of paragraphs.
//
//   layout::BlockStyles styles = layout::BlockStyles::pages();
//   styles.of(flow::Style::kH1).size;                  // 18
//   layout::list_markers(paragraphs)[3];                // "a." for a numbered item at level 1
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/flow.h"
#include "engine/geometry.h"

namespace tessavant::engine::text {
class Builder;
}

namespace tessavant::engine::layout {

// The style of one kind of paragraph. Lengths in points.
struct BlockStyle {
  float size = 11;
  float weight = 400;  // 400 regular, 700 bold
  geometry::Color color{};
  float line_height = 1;  // a multiple of the size
  float space_before = 0;
  float space_after = 0;
  uint8_t family = 0;  // 0 sans, 1 serif, 2 mono

  friend bool operator==(const BlockStyle&, const BlockStyle&) = default;
};

// What a caller passes to layout: the colour of links and one style per `flow::Style`, indexed by
// its value (body text, title, h1, h2, h3).
struct BlockStyles {
  geometry::Color link_color{};
  std::array<BlockStyle, 5> blocks{};

  // The table of page pictures: body text 11 pt in #1d1d1f, line height 1.5, and the headings.
  static BlockStyles pages();
  // The table of cell labels: the pages' table with body text at `size` in `color`, line height 1.
  static BlockStyles cells(float size, geometry::Color color);

  const BlockStyle& of(flow::Style style) const { return blocks[static_cast<size_t>(style) % 5]; }

  friend bool operator==(const BlockStyles&, const BlockStyles&) = default;
};

// The family name the layout is given: "Inter" for sans (and any unknown value), "Petrona" for
// serif, "JetBrains Mono" for mono.
std::string_view family_name(uint8_t family);
inline std::string_view family_name(flow::Family family) {
  return family_name(static_cast<uint8_t>(family));
}

// Makes `style` the default of `builder`: family, size, weight, line height and colour.
void push_defaults(text::Builder& builder, const BlockStyle& style);

// The marker of each paragraph, in order: none outside lists; bullets "•", "◦", "▪" by level
// (modulo 3); numbers by level modulo 3 as decimal, lower-case letters (bijective base 26) or
// lower-case Roman numerals, followed by ".". Each level counts its own items; a paragraph
// outside a list restarts all counts, a shallower item those of the deeper levels.
std::vector<std::optional<std::string>> list_markers(std::span<const flow::Paragraph> paragraphs);

}  // namespace tessavant::engine::layout
