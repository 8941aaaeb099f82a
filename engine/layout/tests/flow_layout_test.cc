#include "engine/layout/flow_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessavant::engine::layout {
namespace {
namespace flow_layout_test_local {

flow::Paragraph paragraph(std::string text, flow::Block block = {}, flow::Marks marks = {}) {
  flow::Paragraph p;
  p.text = std::move(text);
  p.block = block;
  if (!p.text.empty()) p.spans.push_back({marks, {0, p.text.size()}});
  return p;
}

flow::Block item(flow::List list, uint8_t level) {
  return {flow::Style::kBody, list, level, flow::Align::kStart};
}

FlowLayout lay_out(fonts::Fonts& fonts, std::vector<flow::Paragraph> ps, float width = 468) {
  LayoutCache cache;
  return cache.flow(fonts, std::move(ps), BlockStyles::pages(), width);
}

std::vector<std::string> line_texts(const text::Layout& layout) {
  std::vector<std::string> out;
  for (const text::Line& line : layout.lines()) {
    out.emplace_back(layout.text().substr(line.begin, line.end - line.begin));
  }
  return out;
}

}  // namespace flow_layout_test_local
using namespace flow_layout_test_local;

TEST(ListMarkers, NumberEachLevelInItsOwnStyle) {
  using flow::List;
  struct Case {
    std::string_view name;
    std::vector<flow::Block> blocks;
    std::vector<std::optional<std::string>> markers;
  };
  const flow::Block body{};
  std::vector<flow::Block> levels_1_27(27, item(List::kNumber, 1));
  std::vector<std::optional<std::string>> letters;
  for (int i = 0; i < 27; ++i) letters.push_back(i < 26 ? std::string(1, 'a' + i) + "." : "aa.");
  const Case cases[] = {
      {"levels in a row",
       {item(List::kNumber, 0), item(List::kNumber, 1), item(List::kNumber, 2),
        item(List::kNumber, 3), item(List::kNumber, 0)},
       {"1.", "a.", "i.", "1.", "2."}},
      {"a body paragraph restarts",
       {item(List::kNumber, 0), item(List::kNumber, 0), body, item(List::kNumber, 0)},
       {"1.", "2.", std::nullopt, "1."}},
      {"a shallower item drops deeper counts",
       {item(List::kNumber, 1), item(List::kNumber, 1), item(List::kNumber, 0),
        item(List::kNumber, 1)},
       {"a.", "b.", "1.", "a."}},
      {"bullets by level, numbering left running",
       {item(List::kNumber, 0), item(List::kBullet, 0), item(List::kBullet, 1),
        item(List::kBullet, 2), item(List::kBullet, 4), item(List::kNumber, 0)},
       {"1.", "\u2022", "\u25e6", "\u25aa", "\u25e6", "2."}},
      {"bijective letters", levels_1_27, letters},
      {"roman", std::vector<flow::Block>(4, item(List::kNumber, 2)), {"i.", "ii.", "iii.", "iv."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<flow::Paragraph> ps;
    for (const flow::Block& b : c.blocks) ps.push_back(paragraph("x", b));
    EXPECT_EQ(list_markers(ps), c.markers);
  }
  // Large counts at level 2.
  std::vector<flow::Paragraph> many(4000, paragraph("x", item(List::kNumber, 2)));
  const auto markers = list_markers(many);
  EXPECT_EQ(markers[1993], "mcmxciv.");
  EXPECT_EQ(markers[3999], "mmmm.");
}

TEST(FlowLayout, BulletMarkersAreDrawnWithRealGlyphs) {
  fonts::Fonts fonts = fonts::Fonts::default_();
  std::vector<flow::Paragraph> ps;
  for (uint8_t level : {0, 1, 2}) ps.push_back(paragraph("item", item(flow::List::kBullet, level)));
  const FlowLayout flow = lay_out(fonts, std::move(ps));
  for (const auto& layout : flow.layouts) {
    ASSERT_TRUE(layout->marker);
    ASSERT_EQ(layout->marker->lines().size(), 1u);
    ASSERT_EQ(layout->marker->lines()[0].runs.size(), 1u);
    const text::GlyphRun& run = layout->marker->lines()[0].runs[0];
    ASSERT_EQ(run.glyphs.size(), 1u);
    EXPECT_NE(run.glyphs[0].id, 0u) << layout->marker->text() << " in " << run.file->name;
  }
}

TEST(FlowLayout, IndentsByLevelCappedByTheWidth) {
  fonts::Fonts fonts = fonts::Fonts::default_();
  const FlowLayout flow =
      lay_out(fonts, {paragraph("body", item(flow::List::kNone, 2)),
                      paragraph("item", item(flow::List::kNumber, 0)),
                      paragraph("h1", {flow::Style::kH1, flow::List::kNone, 1}),
                      paragraph("t", {flow::Style::kTitle, flow::List::kNone, 1})});
  EXPECT_EQ(flow.layouts[0]->indent, 36);
  EXPECT_EQ(flow.layouts[1]->indent, 18);
  EXPECT_EQ(flow.layouts[2]->indent, 18 * 1.6f);  // 28.8: the unit grows with the size
  EXPECT_EQ(flow.layouts[3]->indent, 30 * 1.6f);

  // Indent 8 at width 100: capped at 75, so lines break at 25.
  const std::string words = "aa bb cc dd ee ff";
  const FlowLayout narrow = lay_out(fonts, {paragraph(words, item(flow::List::kNone, 8))}, 100);
  EXPECT_EQ(narrow.layouts[0]->indent, 75);
  text::Builder builder(fonts, words);
  push_defaults(builder, BlockStyles::pages().of(flow::Style::kBody));
  text::Layout at25 = builder.build();
  at25.break_lines(fonts, 25);
  EXPECT_EQ(line_texts(narrow.layouts[0]->text), line_texts(at25));
  EXPECT_GT(at25.lines().size(), 1u);
}

TEST(FlowLayout, AWidthBelowOneIsLaidOutAtOne) {
  fonts::Fonts fonts = fonts::Fonts::default_();
  const std::string words = "one two three";
  for (float width : {0.5f, 0.f, -20.f, std::numeric_limits<float>::quiet_NaN()}) {
    SCOPED_TRACE(width);
    const FlowLayout flow = lay_out(fonts, {paragraph(words, item(flow::List::kBullet, 3))}, width);
    EXPECT_EQ(line_texts(flow.layouts[0]->text),
              (std::vector<std::string>{"one ", "two ", "three"}));
    EXPECT_GE(flow.layouts[0]->indent, 0);
    EXPECT_LE(flow.layouts[0]->indent, 0.75f);
  }
}

TEST(FlowLayout, MarksBecomeStyles) {
  fonts::Fonts fonts = fonts::Fonts::default_();
  const geometry::Color red{0xcc, 0, 0, 255};
  const BlockStyles styles = BlockStyles::pages();
  flow::Marks bold;
  bold.bold = true;
  flow::Marks link;
  link.link = "https://example.com/";
  flow::Marks red_link = link;
  red_link.color = red;
  const FlowLayout flow =
      lay_out(fonts, {paragraph("Bold", {flow::Style::kH1}, bold), paragraph("Bold", {}, bold),
                      paragraph("Link", {}, link), paragraph("Link", {}, red_link)});
  auto first_run = [&flow](size_t p) -> const text::GlyphRun& {
    return flow.layouts[p]->text.lines()[0].runs[0];
  };
  auto style_of = [&](size_t p) { return flow.layouts[p]->text.styles()[first_run(p).style]; };
  EXPECT_EQ(first_run(0).wght, 800);
  EXPECT_EQ(first_run(1).wght, 700);
  EXPECT_EQ(style_of(2).color, styles.link_color);
  EXPECT_EQ(styles.link_color, *geometry::Color::parse("#1a5fd6"));
  EXPECT_TRUE(style_of(2).underline);
  EXPECT_EQ(style_of(3).color, red);
  EXPECT_TRUE(style_of(3).underline);
  EXPECT_EQ(style_of(1).size, 11);
  EXPECT_EQ(style_of(1).line_height, 1.5f);
  EXPECT_EQ(style_of(1).color, *geometry::Color::parse("#1d1d1f"));
}

TEST(FlowLayout, MarkerTakesOnlyTheFirstSpansColourAndSize) {
  fonts::Fonts fonts = fonts::Fonts::default_();
  const geometry::Color green{0, 0x80, 0, 255};
  flow::Marks marks;
  marks.bold = true;
  marks.italic = true;
  marks.underline = true;
  marks.link = "https://example.com/";
  marks.color = green;
  marks.size = 20;
  marks.family = flow::Family::kMono;
  const FlowLayout flow = lay_out(fonts, {paragraph("Item", item(flow::List::kNumber, 0), marks)});
  const text::Layout& marker = *flow.layouts[0]->marker;
  EXPECT_EQ(marker.text(), "1.");
  ASSERT_EQ(marker.styles().size(), 1u);
  text::Style expected;
  expected.family = "Inter";
  expected.size = 20;
  expected.weight = 400;
  expected.line_height = 1.5f;
  expected.color = green;
  EXPECT_EQ(marker.styles()[0], expected);
}

TEST(LayoutCache, ReusesLayoutsByContentAndHoldsOnlyTheLastFlow) {
  fonts::Fonts fonts = fonts::Fonts::default_();
  const BlockStyles styles = BlockStyles::pages();
  LayoutCache cache;
  std::vector<flow::Paragraph> ps = {paragraph("alpha"), paragraph("beta"), paragraph("alpha")};
  const FlowLayout first = cache.flow(fonts, ps, styles, 468);
  // Two equal paragraphs of one call are each laid out; the cache keeps one.
  EXPECT_FALSE(first.layouts[0].ptr_eq(first.layouts[2]));
  EXPECT_EQ(cache.size(), 2u);
  const uint64_t alpha = paragraph_key(ps[0], std::nullopt, 468, styles);
  ASSERT_NE(cache.find(alpha), nullptr);
  EXPECT_TRUE(cache.find(alpha)->ptr_eq(first.layouts[2]));

  // Ids, positions and newline marks do not count.
  for (size_t i = 0; i < ps.size(); ++i) {
    ps[i].id = "other-" + std::to_string(i);
    ps[i].start += 100;
    ps[i].marks.bold = true;
  }
  ps.push_back(paragraph("gamma"));
  const FlowLayout second = cache.flow(fonts, ps, styles, 468);
  EXPECT_TRUE(second.layouts[1].ptr_eq(first.layouts[1]));
  EXPECT_TRUE(second.layouts[0].ptr_eq(first.layouts[2]));
  EXPECT_EQ(cache.size(), 3u);

  // Another width, marker or table is another key; the old layouts are dropped.
  std::vector<flow::Paragraph> listed = {paragraph("beta", item(flow::List::kBullet, 0))};
  const FlowLayout third = cache.flow(fonts, listed, styles, 468);
  EXPECT_FALSE(third.layouts[0].ptr_eq(first.layouts[1]));
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.find(alpha), nullptr);
  const FlowLayout fourth = cache.flow(fonts, listed, BlockStyles::cells(10, {}), 468);
  EXPECT_FALSE(fourth.layouts[0].ptr_eq(third.layouts[0]));
  EXPECT_EQ(third.layouts[0].use_count(), 1u);
}

}  // namespace
}  // namespace tessavant::engine::layout
