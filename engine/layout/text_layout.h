// Rich-text layout over the embedded fonts: styled byte ranges are itemised by style, font file
// and direction, shaped with HarfBuzz, broken into lines greedily at the break opportunities of
// the Unicode line-breaking rules, and aligned.
//
//   fonts::Fonts fonts = fonts::Fonts::default_();
//   text::Builder builder(fonts, "Hello, bold world");
//   builder.push_default(text::FontSize{11});
//   builder.push(text::Weight{700}, 7, 11);
//   text::Layout layout = builder.build();
//   layout.break_lines(fonts, 468);
//   layout.align(468, text::Alignment::kJustify);
//   for (const text::Line& line : layout.lines()) ...
//
// Lengths are in points; y grows downward from the layout's top. A layout never fails: any text
// (malformed UTF-8 is read with "?" for each bad byte), any properties and any width give lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/geometry.h"
#include "engine/layout/fonts.h"

namespace tessavant::engine::text {

class LayoutContext;

// The resolved style of a stretch of text.
struct Style {
  std::string family = "Inter";  // "Inter", "Petrona" or "JetBrains Mono"; others read as Inter
  float size = 16;               // points
  float weight = 400;            // the wght axis: 400 regular, 700 bold
  bool italic = false;
  bool underline = false;
  bool strikethrough = false;
  float line_height = 1;  // a multiple of the size
  geometry::Color color;

  friend bool operator==(const Style&, const Style&) = default;
};

// The properties a builder sets, by default or over a byte range.
struct FamilyName {
  std::string name;
};
struct FontSize {
  float points = 16;
};
struct Weight {
  float value = 400;
};
struct Italic {
  bool on = true;
};
struct Underline {
  bool on = true;
};
struct Strikethrough {
  bool on = true;
};
struct LineHeight {
  float multiple = 1;
};
struct Brush {
  geometry::Color color;
};
using Property =
    std::variant<FamilyName, FontSize, Weight, Italic, Underline, Strikethrough, LineHeight, Brush>;

enum class Alignment : uint8_t { kStart, kCenter, kEnd, kJustify };

// One shaped glyph.
struct Glyph {
  uint32_t id = 0;       // the glyph's index in its run's file
  uint32_t cluster = 0;  // the byte offset of the first character it shows
  float x = 0;           // its pen position from the line's start (before alignment)
  float x_offset = 0;    // shaping's offsets from the pen position
  float y_offset = 0;    // upward, as fonts count
  float advance = 0;
};

// Glyphs of one style, one font file and one direction, within one line, in visual order.
struct GlyphRun {
  const fonts::FontFile* file = nullptr;  // the file the glyphs were shaped with
  uint32_t style = 0;                     // index into `Layout::styles()`
  uint8_t level = 0;                      // bidirectional level: odd is right to left
  float wght = 400;                       // the wght axis value shaped with
  std::optional<float> opsz;              // the opsz axis value, for files that have the axis
  size_t begin = 0;                       // its bytes of the text
  size_t end = 0;
  float x = 0;      // its start from the line's start (before alignment)
  float width = 0;  // its extent: the sum of its advances and of justify's space extras
  // A tab alone: one glyph of no advance and no outline, which placing a line widens to the next
  // tab stop and painting leaves out.
  bool tab = false;
  std::vector<Glyph> glyphs;

  bool right_to_left() const { return level % 2 == 1; }
};

struct Line {
  size_t begin = 0;  // its bytes of the text, a hard break character included
  size_t end = 0;
  float width = 0;             // the advance of its content, trailing white space left out
  float space_extra = 0;       // what justify adds to the advance of each space of its content
  float x = 0;                 // the alignment's offset of its start
  float top = 0;               // from the layout's top
  float height = 0;            // the greatest size times line height of its text
  float baseline = 0;          // from the layout's top
  bool hard_break = false;     // it ends at a mandatory break inside the text
  std::vector<GlyphRun> runs;  // in visual order
};

// A shaped text. `break_lines` (re)makes its lines, `align` places them.
class Layout {
 public:
  // Breaks the text into lines no wider than `width` where the text allows, at every mandatory
  // break and, with no width, nowhere else. A tab moves the pen to the next multiple of 36 points
  // from the line's start. Trailing white space (tabs too) does not count; a word wider
  // than the width stays whole on its own line. An empty text gives one empty line. Where a line
  // cuts a run, the words at the cut are shaped again without the text beyond the line, so that
  // nothing kerns or substitutes across a line's ends. The lines are aligned at the start.
  // `fonts` is the collection the layout was built with.
  void break_lines(fonts::Fonts& fonts, std::optional<float> width);

  // Sets each line's x within `width` (none: the widest line's width). Justify widens the spaces
  // of every line that ends neither the text nor at a mandatory break, by its `space_extra`, which
  // the glyphs' positions include (their advances stay as shaped); a line wider than the width
  // keeps x 0. Aligning again replaces the earlier alignment.
  void align(std::optional<float> width, Alignment alignment);

  // Frees the shaped text that only break_lines needs, for a layout whose lines are final (their
  // glyphs are held twice until then); later break_lines calls keep the lines as they are.
  void settle();

  std::string_view text() const { return text_; }
  std::span<const Style> styles() const { return styles_; }
  std::span<const Line> lines() const { return lines_; }
  // The widest line's width, and the bottom of the last line.
  float width() const;
  float height() const;

 private:
  friend class Builder;

  struct StyleSpan {
    size_t begin = 0;
    size_t end = 0;
    uint32_t style = 0;
  };
  // The ascent and descent (positive downward) of a style in its face's first file.
  struct Metrics {
    float ascent = 0;
    float descent = 0;
  };

  GlyphRun cut(LayoutContext& context, const GlyphRun& item, size_t begin, size_t end) const;
  Line make_line(LayoutContext& context, size_t begin, size_t end, bool hard_break) const;

  std::string text_;
  std::vector<Style> styles_;
  std::vector<StyleSpan> spans_;  // cover the text in order (one empty span for an empty text)
  std::vector<Metrics> metrics_;  // one per style
  std::vector<GlyphRun> items_;   // shaped stretches of one style, file and level, in logical order
  std::vector<float> advance_before_;  // the advances of the glyphs of bytes before each offset
                                       // (a tab's counts as none)
  std::vector<char> breaks_;           // libunibreak's opportunity after each byte
  std::vector<Line> lines_;
  bool settled_ = false;
};

// Collects the text and its properties, then shapes them.
class Builder {
 public:
  // `fonts` must outlive the builder; its layout context is reused.
  Builder(fonts::Fonts& fonts, std::string_view text);

  // Sets a property of the whole text, under the ranged ones.
  void push_default(Property property);
  // Sets a property over bytes [begin, end) of the text (clamped to it); later pushes win.
  void push(Property property, size_t begin, size_t end);

  // The shaped text, broken only at mandatory breaks and aligned at the start.
  Layout build();

 private:
  struct Ranged {
    Property property;
    size_t begin = 0;
    size_t end = 0;
  };
  fonts::Fonts* fonts_;
  std::string text_;
  Style defaults_;
  std::vector<Ranged> ranged_;
};

}  // namespace tessavant::engine::text
