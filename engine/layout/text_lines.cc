// Layout: line breaking, line metrics and alignment over the shaped items.
#include <linebreak.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "engine/layout/layout_context.h"
#include "engine/layout/text_chars.h"
#include "engine/layout/text_layout.h"

namespace tessavant::engine::text {
namespace {

// Widths compare with this much slack, so that a width taken from a layout fits that layout.
constexpr float kWidthSlack = 1e-3f;

bool is_trailing_space(UChar32 c) {
  return c == ' ' || c == '\t' || c == 0x3000 || is_hard_break_char(c);
}

// The end of [begin, end) without its trailing white space.
size_t content_end(std::string_view text, size_t begin, size_t end) {
  while (end > begin) {
    int32_t at = static_cast<int32_t>(end);
    UChar32 c;
    U8_PREV(text.data(), static_cast<int32_t>(begin), at, c);
    if (!is_trailing_space(c)) break;
    end = static_cast<size_t>(at);
  }
  return end;
}

float break_width(std::optional<float> width) {
  return width && !std::isnan(*width) ? *width : std::numeric_limits<float>::infinity();
}

// Puts runs of a line from logical into visual order: each stretch at a level of at least L is
// reversed, for L from the highest level down to the lowest odd one.
void reorder_runs(std::vector<GlyphRun>& runs) {
  if (runs.empty()) return;
  uint8_t highest = 0;
  uint8_t lowest_odd = std::numeric_limits<uint8_t>::max();
  for (const GlyphRun& r : runs) {
    highest = std::max(highest, r.level);
    if (r.level % 2 == 1) lowest_odd = std::min(lowest_odd, r.level);
  }
  for (int level = highest; level >= lowest_odd && level > 0; --level) {
    for (size_t i = 0; i < runs.size();) {
      if (runs[i].level < level) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < runs.size() && runs[j].level >= level) ++j;
      std::reverse(runs.begin() + static_cast<ptrdiff_t>(i),
                   runs.begin() + static_cast<ptrdiff_t>(j));
      i = j;
    }
  }
}

// The pen after a tab at `x`: the next stop.
float tab_stop_after(float x) {
  return (std::floor(x / kTabStops) + 1) * kTabStops;
}

// The width of the content of lines from one start, as their end grows: the advances of its
// glyphs, each tab moving the pen to the next stop. Each tab is passed once.
class LineMeasure {
 public:
  LineMeasure(std::string_view text, std::span<const float> advance_before, size_t start)
      : text_(text), advance_before_(advance_before), from_(start), scan_(start) {}

  // REQUIRES: `end` is at least the end of the last call.
  float width_to(size_t end) {
    const size_t content = content_end(text_, from_, end);
    // A tab is one byte, which no other character's UTF-8 holds.
    const std::string_view searched = text_.substr(0, content);
    for (size_t tab; scan_ < content && (tab = searched.find('\t', scan_)) != searched.npos;) {
      pen_ = tab_stop_after(pen_ + advance_before_[tab] - advance_before_[from_]);
      from_ = scan_ = tab + 1;
    }
    scan_ = std::max(scan_, content);
    return pen_ + advance_before_[content] - advance_before_[from_];
  }

 private:
  std::string_view text_;
  std::span<const float> advance_before_;
  size_t from_;  // after the last tab passed, or the start
  size_t scan_;  // where the search for the next tab goes on
  float pen_ = 0;
};

// Sets the pen positions of a line's runs and glyphs from their advances, a tab's from the next
// stop; in the line's content, each space moves the pen on by the line's `space_extra` more.
// Returns the content's width.
float place_runs(Line& line, std::string_view text) {
  const size_t content = content_end(text, line.begin, line.end);
  float x = 0;
  float width = 0;
  for (GlyphRun& run : line.runs) {
    run.x = x;
    for (Glyph& g : run.glyphs) {
      g.x = x;
      float step = run.tab ? tab_stop_after(x) - x : g.advance;
      if (g.cluster < content) {
        if (text[g.cluster] == ' ') step += line.space_extra;
        width += step;
      }
      x += step;
    }
    run.width = x - run.x;
  }
  return width;
}

}  // namespace

GlyphRun Layout::cut(LayoutContext& context, const GlyphRun& item, size_t begin, size_t end) const {
  GlyphRun run;
  run.file = item.file;
  run.style = item.style;
  run.level = item.level;
  run.wght = item.wght;
  run.opsz = item.opsz;
  run.tab = item.tab;
  run.begin = std::max(begin, item.begin);
  run.end = std::min(end, item.end);
  // Where the line cuts the item, the words at the cut are shaped again without the text beyond
  // the line, so that nothing kerns or substitutes across its ends; each shaping takes in one more
  // word on the inside, whose glyphs are kept from the item. So every glyph is shaped with the
  // neighbours it has in the line, as a shaping of the line's text alone would shape it.
  auto opportunity = [this](size_t p) {
    return breaks_[p - 1] == LINEBREAK_ALLOWBREAK || breaks_[p - 1] == LINEBREAK_MUSTBREAK;
  };
  auto next_after = [&](size_t p) {
    do ++p;
    while (p < run.end && !opportunity(p));
    return std::min(p, run.end);
  };
  auto last_before = [&](size_t p) {
    do --p;
    while (p > run.begin && !opportunity(p));
    return std::max(p, run.begin);
  };
  auto glyphs_of = [&](const std::vector<Glyph>& glyphs, size_t from, size_t to) {
    std::vector<Glyph> out;
    for (const Glyph& g : glyphs) {
      if (g.cluster >= from && g.cluster < to) out.push_back(g);
    }
    return out;
  };
  auto reshape = [&](size_t from, size_t to) {
    return shape(context, *run.file, std::string_view(text_).substr(0, run.end), from, to,
                 styles_[run.style].size, run.wght, run.opsz, run.right_to_left());
  };
  const bool cut_front = run.begin > item.begin;
  const bool cut_back = run.end < item.end;
  const size_t front_end = cut_front ? next_after(run.begin) : run.begin;
  const size_t back_begin = cut_back ? last_before(run.end) : run.end;
  if (front_end >= back_begin) {
    run.glyphs = cut_front || cut_back ? reshape(run.begin, run.end)
                                       : glyphs_of(item.glyphs, run.begin, run.end);
    return run;
  }
  std::vector<Glyph> front, back;
  if (cut_front) front = glyphs_of(reshape(run.begin, next_after(front_end)), 0, front_end);
  if (cut_back) back = glyphs_of(reshape(last_before(back_begin), run.end), back_begin, run.end);
  std::vector<Glyph> middle = glyphs_of(item.glyphs, front_end, back_begin);
  // Visual order: a right-to-left run shows its logical end first.
  if (run.right_to_left()) std::swap(front, back);
  run.glyphs = std::move(front);
  run.glyphs.insert(run.glyphs.end(), middle.begin(), middle.end());
  run.glyphs.insert(run.glyphs.end(), back.begin(), back.end());
  return run;
}

Line Layout::make_line(LayoutContext& context, size_t begin, size_t end, bool hard_break) const {
  Line line;
  line.begin = begin;
  line.end = end;
  line.hard_break = hard_break;
  for (const GlyphRun& item : items_) {
    if (item.end <= begin || item.begin >= end) continue;
    GlyphRun run = cut(context, item, begin, end);
    if (!run.glyphs.empty()) line.runs.push_back(std::move(run));
  }
  reorder_runs(line.runs);
  line.width = place_runs(line, text_);
  // The tallest style of the line's text sets its height and baseline; an empty line takes the
  // style where it stands.
  const StyleSpan* tallest = nullptr;
  float height = -1;
  for (const StyleSpan& span : spans_) {
    bool inside = begin == end
                      ? span.begin <= begin && (begin < span.end || &span == &spans_.back())
                      : span.begin < end && span.end > begin;
    if (!inside) continue;
    const Style& style = styles_[span.style];
    float h = style.size * style.line_height;
    if (h > height) {
      height = h;
      tallest = &span;
    }
    if (begin == end) break;
  }
  if (tallest) {
    const Metrics& m = metrics_[tallest->style];
    line.height = height;
    line.baseline = (height - (m.ascent + m.descent)) / 2 + m.ascent;
  }
  return line;
}

void Layout::break_lines(fonts::Fonts& fonts, std::optional<float> width) {
  if (settled_) return;
  const float limit = break_width(width) + kWidthSlack;
  const size_t n = text_.size();
  LayoutContext& context = fonts.layout_context();
  lines_.clear();
  auto emit = [this, &context](size_t begin, size_t end, bool hard) {
    Line line = make_line(context, begin, end, hard);
    line.top = lines_.empty() ? 0 : lines_.back().top + lines_.back().height;
    line.baseline += line.top;
    lines_.push_back(std::move(line));
  };
  size_t start = 0;
  size_t fits = 0;  // the furthest opportunity that fits the current line; 0 for none
  LineMeasure measure(text_, advance_before_, start);
  auto start_at = [&](size_t at) {
    start = at;
    measure = LineMeasure(text_, advance_before_, start);
  };
  for (size_t i = 0; i < n; ++i) {
    if (breaks_[i] != LINEBREAK_MUSTBREAK && breaks_[i] != LINEBREAK_ALLOWBREAK) continue;
    const size_t p = i + 1;
    // The text's end is a mandatory break too, but a hard one only after a hard break character.
    bool hard = false;
    if (breaks_[i] == LINEBREAK_MUSTBREAK) {
      int32_t at = static_cast<int32_t>(p);
      UChar32 c;
      U8_PREV(text_.data(), 0, at, c);
      hard = p < n || is_hard_break_char(c);
    }
    bool ended = false;
    while (true) {
      if (measure.width_to(p) <= limit) {
        fits = p;
        break;
      }
      if (fits > start) {
        emit(start, fits, false);
        start_at(fits);
        continue;
      }
      // A word wider than the line stays whole, on a line of its own.
      emit(start, p, hard);
      start_at(p);
      ended = true;
      break;
    }
    if (breaks_[i] == LINEBREAK_MUSTBREAK && !ended) {
      emit(start, p, hard);
      start_at(p);
    }
  }
  // An empty text, or one that ends with a hard break, ends with an empty line.
  if (lines_.empty() || lines_.back().hard_break) emit(n, n, false);
}

void Layout::align(std::optional<float> width, Alignment alignment) {
  // Undo an earlier alignment first.
  for (Line& line : lines_) {
    line.x = 0;
    if (line.space_extra != 0) {
      line.space_extra = 0;
      line.width = place_runs(line, text_);
    }
  }
  const float limit = width && !std::isnan(*width) ? *width : this->width();
  for (size_t i = 0; i < lines_.size(); ++i) {
    Line& line = lines_[i];
    if (line.width > limit + kWidthSlack) continue;
    const float gap = limit - line.width;
    switch (alignment) {
      case Alignment::kStart:
        break;
      case Alignment::kCenter:
        line.x = gap / 2;
        break;
      case Alignment::kEnd:
        line.x = gap;
        break;
      case Alignment::kJustify: {
        if (i + 1 == lines_.size() || line.hard_break || !std::isfinite(gap)) break;
        const size_t end = content_end(text_, line.begin, line.end);
        size_t spaces = 0;
        for (const GlyphRun& run : line.runs) {
          for (const Glyph& g : run.glyphs) spaces += g.cluster < end && text_[g.cluster] == ' ';
        }
        if (spaces == 0) break;
        line.space_extra = gap / static_cast<float>(spaces);
        line.width = place_runs(line, text_);
        break;
      }
    }
  }
}

void Layout::settle() {
  settled_ = true;
  items_ = {};
  advance_before_ = {};
  breaks_ = {};
}

float Layout::width() const {
  float widest = 0;
  for (const Line& line : lines_) widest = std::max(widest, line.width);
  return widest;
}

float Layout::height() const {
  return lines_.empty() ? 0 : lines_.back().top + lines_.back().height;
}

}  // namespace tessavant::engine::text
