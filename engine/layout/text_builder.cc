// Builder: styles, itemisation (style, font file, direction) and shaping.
#include <linebreak.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <tuple>

#include "engine/layout/layout_context.h"
#include "engine/layout/text_chars.h"
#include "engine/layout/text_layout.h"

namespace tessavant::engine::text {
namespace {

// Malformed UTF-8 reads as "?" for each bad byte, so that byte offsets stay those of the caller.
std::string valid_utf8(std::string_view text) {
  std::string out(text);
  int32_t i = 0;
  const int32_t n = static_cast<int32_t>(out.size());
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(out.data(), i, n, c);
    if (c < 0) {
      out[start] = '?';
      i = start + 1;
    }
  }
  return out;
}

float finite_in(float value, float low, float high, float otherwise) {
  return std::isfinite(value) ? std::clamp(value, low, high) : otherwise;
}

void apply_property(Style& style, const Property& property) {
  std::visit(
      [&style](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, FamilyName>) style.family = p.name;
        if constexpr (std::is_same_v<P, FontSize>) {
          style.size = finite_in(p.points, 0, 10000, style.size);
        }
        if constexpr (std::is_same_v<P, Weight>) style.weight = finite_in(p.value, 1, 1000, 400);
        if constexpr (std::is_same_v<P, Italic>) style.italic = p.on;
        if constexpr (std::is_same_v<P, Underline>) style.underline = p.on;
        if constexpr (std::is_same_v<P, Strikethrough>) style.strikethrough = p.on;
        if constexpr (std::is_same_v<P, LineHeight>) {
          style.line_height = finite_in(p.multiple, 0, 1000, style.line_height);
        }
        if constexpr (std::is_same_v<P, Brush>) style.color = p.color;
      },
      property);
}

size_t face_of_style(const Style& style) {
  return fonts::Fonts::find(style.family, style.italic)
      .value_or(style.italic ? fonts::kInterItalic : fonts::kInterRegular);
}

// The variations a style is shaped at in `file`: its weight within the file's wght range and, in
// files with an opsz axis, its size within that range.
std::pair<float, std::optional<float>> variations_of(const Style& style,
                                                     const fonts::FontFile& file) {
  float wght = style.weight;
  if (const fonts::Axis* axis = file.axis(HB_TAG('w', 'g', 'h', 't'))) {
    wght = std::clamp(wght, axis->min, axis->max);
  }
  std::optional<float> opsz;
  if (const fonts::Axis* axis = file.axis(HB_TAG('o', 'p', 's', 'z'))) {
    opsz = std::clamp(style.size, axis->min, axis->max);
  }
  return {wght, opsz};
}

// Whether `c` joins the character before it in one cluster.
bool continues_cluster(UChar32 c) {
  int gcb = u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK);
  return gcb == U_GCB_EXTEND || gcb == U_GCB_SPACING_MARK || gcb == U_GCB_ZWJ;
}

bool needs_bidi(UChar32 c) {
  switch (u_charDirection(c)) {
    case U_RIGHT_TO_LEFT:
    case U_RIGHT_TO_LEFT_ARABIC:
    case U_ARABIC_NUMBER:
    case U_RIGHT_TO_LEFT_EMBEDDING:
    case U_RIGHT_TO_LEFT_OVERRIDE:
    case U_LEFT_TO_RIGHT_EMBEDDING:
    case U_LEFT_TO_RIGHT_OVERRIDE:
    case U_RIGHT_TO_LEFT_ISOLATE:
    case U_LEFT_TO_RIGHT_ISOLATE:
    case U_FIRST_STRONG_ISOLATE:
      return true;
    default:
      return false;
  }
}

struct CodePoint {
  size_t offset;
  UChar32 c;
};

// The bidirectional level of each code point, in a left-to-right paragraph.
std::vector<uint8_t> bidi_levels(const std::vector<CodePoint>& points) {
  std::vector<uint8_t> levels(points.size(), 0);
  if (std::none_of(points.begin(), points.end(),
                   [](const CodePoint& p) { return needs_bidi(p.c); })) {
    return levels;
  }
  std::vector<UChar> utf16;
  std::vector<size_t> point_of_unit;
  for (size_t i = 0; i < points.size(); ++i) {
    UChar units[2];
    int32_t length = 0;
    UBool error = false;
    U16_APPEND(units, length, 2, points[i].c, error);
    (void)error;  // two units always hold one code point
    for (int32_t k = 0; k < length; ++k) {
      utf16.push_back(units[k]);
      point_of_unit.push_back(i);
    }
  }
  UErrorCode status = U_ZERO_ERROR;
  UBiDi* bidi = ubidi_openSized(static_cast<int32_t>(utf16.size()), 0, &status);
  ubidi_setPara(bidi, utf16.data(), static_cast<int32_t>(utf16.size()), 0, nullptr, &status);
  const UBiDiLevel* unit_levels = U_SUCCESS(status) ? ubidi_getLevels(bidi, &status) : nullptr;
  if (U_SUCCESS(status) && unit_levels) {
    for (size_t u = 0; u < utf16.size(); ++u) levels[point_of_unit[u]] = unit_levels[u];
  }
  ubidi_close(bidi);
  return levels;
}

}  // namespace

Builder::Builder(fonts::Fonts& fonts, std::string_view text)
    : fonts_(&fonts), text_(valid_utf8(text)) {}

void Builder::push_default(Property property) {
  apply_property(defaults_, property);
}

void Builder::push(Property property, size_t begin, size_t end) {
  // Ranges start and end on character boundaries.
  auto snap = [this](size_t at) {
    at = std::min(at, text_.size());
    while (at > 0 && at < text_.size() && U8_IS_TRAIL(static_cast<uint8_t>(text_[at]))) --at;
    return at;
  };
  begin = snap(begin);
  end = snap(end);
  if (begin < end) ranged_.push_back({std::move(property), begin, end});
}

Layout Builder::build() {
  Layout layout;
  layout.text_ = text_;
  const std::string& text = layout.text_;

  // Style spans: the text cut at every range's ends, each piece styled by the ranges over it.
  std::vector<size_t> cuts = {0, text.size()};
  for (const Ranged& r : ranged_) {
    cuts.push_back(r.begin);
    cuts.push_back(r.end);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  auto style_index = [&layout](const Style& style) {
    auto it = std::find(layout.styles_.begin(), layout.styles_.end(), style);
    if (it != layout.styles_.end()) return static_cast<uint32_t>(it - layout.styles_.begin());
    layout.styles_.push_back(style);
    return static_cast<uint32_t>(layout.styles_.size() - 1);
  };
  if (text.empty()) layout.spans_.push_back({0, 0, style_index(defaults_)});
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    Style style = defaults_;
    for (const Ranged& r : ranged_) {
      if (r.begin <= cuts[i] && r.end >= cuts[i + 1]) apply_property(style, r.property);
    }
    uint32_t index = style_index(style);
    if (!layout.spans_.empty() && layout.spans_.back().style == index) {
      layout.spans_.back().end = cuts[i + 1];
    } else {
      layout.spans_.push_back({cuts[i], cuts[i + 1], index});
    }
  }
  for (const Style& style : layout.styles_) {
    const fonts::FontFile& file = fonts_->face(face_of_style(style)).first();
    auto [wght, opsz] = variations_of(style, file);
    hb_font_extents_t extents{};
    hb_font_get_h_extents(fonts_->layout_context().font(file, wght, opsz), &extents);
    const float scale = style.size / static_cast<float>(file.upem);
    layout.metrics_.push_back({static_cast<float>(extents.ascender) * scale,
                               static_cast<float>(-extents.descender) * scale});
  }

  std::vector<CodePoint> points;
  for (int32_t i = 0, n = static_cast<int32_t>(text.size()); i < n;) {
    size_t offset = static_cast<size_t>(i);
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    points.push_back({offset, c});
  }
  std::vector<uint8_t> levels = bidi_levels(points);

  // Items: clusters of one style, file and level in a row; hard breaks belong to none, and each
  // tab is an item of its own.
  LayoutContext& context = fonts_->layout_context();
  size_t span = 0;
  std::u32string cluster;
  for (size_t i = 0; i < points.size();) {
    size_t j = i + 1;
    const bool tab = is_tab(points[i].c);
    if (!is_hard_break_char(points[i].c) && !tab) {
      while (j < points.size() && continues_cluster(points[j].c)) ++j;
    }
    const size_t begin = points[i].offset;
    const size_t end = j < points.size() ? points[j].offset : text.size();
    while (layout.spans_[span].end <= begin) ++span;
    if (!is_hard_break_char(points[i].c)) {
      cluster.clear();
      for (size_t k = i; k < j; ++k) cluster.push_back(static_cast<char32_t>(points[k].c));
      const uint32_t style = layout.spans_[span].style;
      const fonts::FontFile* file = &fonts_->select(face_of_style(layout.styles_[style]), cluster);
      GlyphRun* last = layout.items_.empty() ? nullptr : &layout.items_.back();
      if (last && !tab && !last->tab && last->end == begin && last->style == style &&
          last->file == file && last->level == levels[i]) {
        last->end = end;
      } else {
        GlyphRun run;
        run.file = file;
        run.style = style;
        run.level = levels[i];
        run.begin = begin;
        run.end = end;
        run.tab = tab;
        layout.items_.push_back(std::move(run));
      }
    }
    i = j;
  }
  layout.advance_before_.assign(text.size() + 1, 0);
  for (GlyphRun& item : layout.items_) {
    const Style& style = layout.styles_[item.style];
    std::tie(item.wght, item.opsz) = variations_of(style, *item.file);
    if (item.tab) {
      item.glyphs = {Glyph{0, static_cast<uint32_t>(item.begin)}};
      continue;
    }
    item.glyphs = shape(context, *item.file, text, item.begin, item.end, style.size, item.wght,
                        item.opsz, item.right_to_left());
    for (const Glyph& g : item.glyphs) item.width += g.advance;
    for (const Glyph& g : item.glyphs) layout.advance_before_[g.cluster + 1] += g.advance;
  }
  for (size_t i = 1; i <= text.size(); ++i) {
    layout.advance_before_[i] += layout.advance_before_[i - 1];
  }

  static std::once_flag unibreak_ready;
  std::call_once(unibreak_ready, init_linebreak);
  layout.breaks_.resize(text.size());
  if (!text.empty()) {
    set_linebreaks_utf8(reinterpret_cast<const utf8_t*>(text.data()), text.size(), "",
                        layout.breaks_.data());
  }
  layout.break_lines(*fonts_, std::nullopt);
  return layout;
}

}  // namespace tessavant::engine::text
