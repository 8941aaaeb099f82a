#include "engine/layout/text_frame.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/layout/tests/flow_source.h"
#include "engine/layout/tests/generated_flow.h"
#include "engine/tests/corpus.h"

namespace tessavant::engine::layout {
namespace {
namespace text_frame_test_local {

flow::Paragraph placed_paragraph(std::string text, flow::Style style = flow::Style::kBody) {
  flow::Paragraph p;
  p.text = std::move(text);
  p.block.style = style;
  if (!p.text.empty()) p.spans.push_back({{}, {0, p.text.size()}});
  return p;
}

// n words, each on its own line at width 1.
std::string words(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i ? " w" : "w";
  return out;
}

struct Fixture {
  fonts::Fonts fonts = fonts::Fonts::default_();
  LayoutCache cache;
  FlowLayout lay_out(std::vector<flow::Paragraph> ps, float width) {
    return cache.flow(fonts, std::move(ps), BlockStyles::pages(), width);
  }
};

std::vector<flow::Paragraph> corpus_paragraphs(std::string_view name) {
  return flow_source::file_paragraphs((std::filesystem::path(corpus::dir()) / name).string());
}

// Every line lies inside its page's content box unless it is alone on its page.
void expect_lines_inside_pages(const page::Pages& pages) {
  std::map<uint32_t, size_t> per_page;
  for (const PlacedLine& line : pages.frame.lines()) ++per_page[line.page];
  EXPECT_EQ(per_page.size(), pages.count);
  for (const PlacedLine& line : pages.frame.lines()) {
    const float top = line.y - (pages.height + page::kPageGap) * static_cast<float>(line.page);
    if (per_page[line.page] == 1) continue;
    EXPECT_GE(top, pages.margin - 0.01f) << line.paragraph << ":" << line.line;
    EXPECT_LE(top + line.height, pages.height - pages.margin + 0.01f)
        << line.paragraph << ":" << line.line;
  }
}

}  // namespace text_frame_test_local
using namespace text_frame_test_local;

TEST(Paginate, FortyLinesOfBodyTextPutTheLastOnPageOne) {
  Fixture f;
  const page::Pages pages =
      page::paginate(f.lay_out({placed_paragraph(words(40))}, 1), page::Page::letter());
  ASSERT_EQ(pages.frame.lines().size(), 40u);
  EXPECT_EQ(pages.count, 2u);
  for (size_t i = 0; i < 40; ++i) {
    const PlacedLine& line = pages.frame.lines()[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(line.height, 16.5f);
    EXPECT_EQ(line.x, 72);
    EXPECT_EQ(line.page, i < 39 ? 0u : 1u);
    EXPECT_FLOAT_EQ(line.y, i < 39 ? 72 + 16.5f * static_cast<float>(i) : 72 + 810);
  }
  EXPECT_EQ(pages.width, 612);
  EXPECT_EQ(pages.height, 792);
  EXPECT_EQ(pages.margin, 72);
}

TEST(Paginate, HeadingThatFitsAloneButNotWithTheNextLineMoves) {
  Fixture f;
  // 36 body lines: 594 + 6 = 600. The h1: 600 + 18 + 23.4 + 6 = 647.4 fits alone; with the next
  // line (16.5) it does not, so it starts page 1 without its space before.
  const page::Pages pages = page::paginate(
      f.lay_out({placed_paragraph(words(36)), placed_paragraph("Heading", flow::Style::kH1),
                 placed_paragraph("next")},
                1),
      page::Page::letter());
  const auto lines = pages.frame.lines();
  ASSERT_EQ(lines.size(), 38u);
  EXPECT_EQ(lines[36].paragraph, 1u);
  EXPECT_EQ(lines[36].page, 1u);
  EXPECT_FLOAT_EQ(lines[36].y, 72 + 810);
  EXPECT_FLOAT_EQ(lines[37].y, 72 + 810 + lines[36].height + 6);
  // A body paragraph in its place stays (body text has no keep rule).
  const page::Pages body = page::paginate(
      f.lay_out(
          {placed_paragraph(words(36)), placed_paragraph("Heading"), placed_paragraph("next")}, 1),
      page::Page::letter());
  EXPECT_EQ(body.frame.lines()[36].page, 0u);
  // With room for both, the heading stays and takes its space before: 30 lines, 495 + 6 + 18.
  const page::Pages room = page::paginate(
      f.lay_out({placed_paragraph(words(30)), placed_paragraph("Heading", flow::Style::kH1),
                 placed_paragraph("next")},
                1),
      page::Page::letter());
  EXPECT_EQ(room.frame.lines()[30].page, 0u);
  EXPECT_FLOAT_EQ(room.frame.lines()[30].y, 72 + 495 + 6 + 18);
}

TEST(Paginate, EdgeCases) {
  Fixture f;
  // The first paragraph's space before is never applied.
  const page::Pages first = page::paginate(
      f.lay_out({placed_paragraph("Heading", flow::Style::kH1)}, 468), page::Page::letter());
  ASSERT_EQ(first.frame.lines().size(), 1u);
  EXPECT_EQ(first.frame.lines()[0].y, 72);

  // An empty flow: one page, no lines.
  const page::Pages empty = page::paginate(f.lay_out({}, 468), page::Page::letter());
  EXPECT_EQ(empty.count, 1u);
  EXPECT_TRUE(empty.frame.lines().empty());

  // A line taller than the content height (10) stands alone on its page.
  const page::Pages taller = page::paginate(
      f.lay_out({placed_paragraph("a"), placed_paragraph("b")}, 468), page::Page{612, 90, 40});
  EXPECT_EQ(taller.count, 2u);  // content height 10: every line alone
  EXPECT_EQ(taller.frame.lines()[0].page, 0u);
  EXPECT_EQ(taller.frame.lines()[1].page, 1u);
  EXPECT_FLOAT_EQ(taller.frame.lines()[1].y, 40 + 108);
}

TEST(Paginate, RealDocumentsStayInsideTheirPages) {
  Fixture f;
  const page::Page letter = page::Page::letter();
  for (std::string_view name : {"readme.vdoc", "fuzzing.vdoc", "pride-chapter-1.vdoc"}) {
    SCOPED_TRACE(name);
    std::vector<flow::Paragraph> ps = corpus_paragraphs(name);
    ASSERT_GE(ps.size(), 30u);
    const page::Pages pages = page::paginate(f.lay_out(std::move(ps), letter.text_width()), letter);
    EXPECT_GE(pages.count, 2u);
    expect_lines_inside_pages(pages);
  }
  // The generated 50-page document: 150 KB of text in 300 paragraphs (1,000 paragraphs of
  // 150 bytes take two lines each and about 68 pages).
  std::vector<flow::Paragraph> ps = generated_flow::paragraphs(300, 540);
  size_t bytes = 0;
  for (const flow::Paragraph& p : ps) bytes += p.text.size() + 1;
  EXPECT_NEAR(static_cast<double>(bytes), 150'000, 7'500);
  const page::Pages pages = page::paginate(f.lay_out(std::move(ps), letter.text_width()), letter);
  EXPECT_GE(pages.count, 45u);
  EXPECT_LE(pages.count, 55u);
  expect_lines_inside_pages(pages);
  std::printf("generated document: %zu bytes, %u pages\n", bytes, pages.count);
}

TEST(TextFrame, StackPlacesLinesBelowEachOther) {
  Fixture f;
  FlowLayout flow = f.lay_out({placed_paragraph("Title", flow::Style::kH2),
                               placed_paragraph(words(2)), placed_paragraph("end")},
                              1);
  const float h2 = flow.layouts[0]->text.lines()[0].height;
  const TextFrame frame = TextFrame::stack(std::move(flow), 5, 10);
  const auto lines = frame.lines();
  ASSERT_EQ(lines.size(), 4u);
  // h2: no space before (first); after 4; body: before 0, lines of 16.5, after 6.
  const std::vector<float> ys = {10, 10 + h2 + 4, 10 + h2 + 4 + 16.5f, 10 + h2 + 4 + 33 + 6};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(lines[i].y, ys[i]);
    EXPECT_EQ(lines[i].x, 5);
    EXPECT_EQ(lines[i].page, 0u);
  }
  EXPECT_EQ(std::vector<uint32_t>(frame.first_lines().begin(), frame.first_lines().end()),
            (std::vector<uint32_t>{0, 1, 3}));
}

TEST(TextFrame, FirstPlacedLineIsZeroForParagraphsWithoutLines) {
  Fixture f;
  FlowLayout flow =
      f.lay_out({placed_paragraph("a"), placed_paragraph("b"), placed_paragraph("c")}, 468);
  const TextFrame frame = TextFrame::new_(
      std::move(flow),
      {{2, 0, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 1, 1, 0}, {2, 0, 0, 0, 2, 1, 0}, {9, 0, 0, 0, 3, 1, 0}});
  EXPECT_EQ(std::vector<uint32_t>(frame.first_lines().begin(), frame.first_lines().end()),
            (std::vector<uint32_t>{1, 0, 0}));
}

}  // namespace
}  // namespace tessavant::engine::layout
