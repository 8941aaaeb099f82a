// The bounds of bounds.h as a native file's load meets them: just past each one the file is
// refused with the bound's message; at each one that can be built cheaply it loads. A save's
// reading back of a document is not bounded.
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "base/testing/result_matchers.h"
#include "engine/address.h"
#include "engine/bounds.h"
#include "engine/deck_html.h"
#include "engine/document.h"
#include "engine/flow_fill.h"
#include "engine/native_file.h"
#include "engine/xml.h"

namespace tessavant::engine {
namespace {
namespace load_bounds_test_local {

using quom::testing::IsOk;

std::string repeated(std::string_view piece, uint64_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (uint64_t i = 0; i < n; ++i) out += piece;
  return out;
}

std::string text_document(std::string_view paragraph, uint64_t n) {
  return "<document>\n" + repeated(paragraph, n) + "</document>\n";
}

std::string deck(uint64_t slides, std::string_view slide) {
  return "<!doctype html>\n<html>\n<head>\n</head>\n<body>\n" + repeated(slide, slides) +
         "</body>\n</html>\n";
}

std::string workbook(uint64_t cells) {
  std::string out = "<workbook>\n<sheet name=\"A\">\n";
  for (uint64_t i = 0; i < cells; ++i) {
    const sheet::Address at{static_cast<uint32_t>(i / 1000), static_cast<uint32_t>(i % 1000)};
    out += fmt::format("<cell address=\"{}\">1</cell>\n", sheet::to_string(at));
  }
  return out + "</sheet>\n</workbook>\n";
}

TEST(LoadBounds, PastABoundTheFileIsRefusedWithItsMessage) {
  struct Case {
    std::string_view name;
    std::string source;
    std::string_view message;
  };
  const Case kCases[] = {
      {"paragraphs", text_document("<p/>\n", bounds::kParagraphs + 1), bounds::kTooManyParagraphs},
      // Eight marks a span.
      {"formatting marks",
       text_document("<p><span bold=\"true\" italic=\"true\" underline=\"true\" strike=\"true\" "
                     "link=\"x\" color=\"#102030\" family=\"mono\" size=\"9\">a</span>b</p>\n",
                     bounds::kMarks / 8 + 1),
       bounds::kTooManyMarks},
      {"XML elements", text_document(repeated("<p/>", 1000) + "\n", bounds::kXmlElements / 1000),
       bounds::kTooManyXmlElements},
      {"slides", deck(bounds::kSlides + 1, "<section>\n</section>\n"), bounds::kTooManySlides},
      {"slide elements",
       deck(bounds::kSlideElements / 100 + 1,
            "<section>\n" + repeated("<div></div>\n", 100) + "</section>\n"),
       bounds::kTooManySlideElements},
      {"workbook cells", workbook(bounds::kCells + 1), bounds::kTooManyCells},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto loaded = Document::load(c.source);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(document::to_string(loaded.error()), c.message);
  }
}

TEST(LoadBounds, AtABoundTheFileLoads) {
  // The deck: the most slides, and the most elements on one slide.
  for (const std::string& source :
       {deck(bounds::kSlides, "<section>\n</section>\n"),
        deck(1,
             "<section>\n" + repeated("<div></div>\n", bounds::kSlideElements) + "</section>\n")}) {
    EXPECT_THAT(Document::load(source), IsOk());
  }
  // The most marks, counted as a fill makes them.
  const std::string marked = text_document(
      "<p style=\"h1\" id=\"x\"><span bold=\"true\" italic=\"true\">a</span>b</p>\n"
      "<p><span underline=\"true\" strike=\"true\" link=\"https://a.example\" "
      "color=\"#102030\" family=\"mono\" size=\"14\">c</span></p>\n",
      1);
  auto written = xml::document_of(*xml::parse(marked));
  ASSERT_THAT(written, IsOk());
  EXPECT_EQ(xml::marks_made(*written), 2u + 4u + 1u + 6u);
}

TEST(LoadBounds, ASaveReadsBackWhatABoundRefuses) {
  const std::string source = deck(bounds::kSlides + 1, "<section>\n</section>\n");
  EXPECT_THAT(html::parse(source), IsOk());
  EXPECT_FALSE(html::parse(source, /*bounded=*/true).ok());
}

}  // namespace load_bounds_test_local
}  // namespace
}  // namespace tessavant::engine
