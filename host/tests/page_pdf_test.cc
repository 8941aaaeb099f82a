#include "host/documents/page_pdf.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <hb.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>

#include "engine/layout/fonts.h"
#include "engine/tests/sheet_fixtures.h"
#include "host/documents/pdf_file.h"
#include "host/render/png.h"
#include "host/render/scene.h"
#include "host/render/tests/render_fixture.h"

namespace tessavant::host::documents {
namespace {
namespace page_pdf_test_local {

using render::Color;
using render::Picture;
using render::Rectangle;
using render::render_fixture::inter_glyph;
using render::render_fixture::rect;

constexpr Color kInk{29, 29, 31, 255};

std::string inflated(std::string_view deflated) {
  std::string out(1 << 16, '\0');
  uLongf size = out.size();
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                       reinterpret_cast<const Bytef*>(deflated.data()), deflated.size()),
            Z_OK);
  out.resize(size);
  return out;
}

TEST(PdfFile, WritesObjectsCrossReferencesAndTrailer) {
  PdfFile pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  pdf.stream(3, "0 0 m", "/Type /XObject ");
  const std::string bytes = std::move(pdf).finish(1);
  const std::string head =
      "%PDF-1.7\n%\x80\x80\x80\x80\n"
      "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
      "2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n"
      "3 0 obj\n<< /Type /XObject /Length ";
  ASSERT_THAT(bytes, ::testing::StartsWith(head));
  // The stream: its length, the filter, and the deflated bytes of the content.
  const size_t length = std::stoul(bytes.substr(head.size()));
  const std::string dictionary_end = " /Filter /FlateDecode >>\nstream\n";
  const size_t data = bytes.find(dictionary_end) + dictionary_end.size();
  EXPECT_EQ(data, head.size() + std::to_string(length).size() + dictionary_end.size());
  EXPECT_EQ(inflated(bytes.substr(data, length)), "0 0 m");
  const std::string objects = bytes.substr(0, data + length) + "\nendstream\nendobj\n";
  EXPECT_EQ(bytes, objects +
                       "xref\n0 4\n"
                       "0000000000 65535 f \n"
                       "0000000015 00000 n \n"
                       "0000000064 00000 n \n"
                       "0000000116 00000 n \n"
                       "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" +
                       std::to_string(objects.size()) + "\n%%EOF\n");
  // Each entry points at its object.
  const std::pair<size_t, std::string_view> entries[] = {
      {15, "1 0 obj"}, {64, "2 0 obj"}, {116, "3 0 obj"}};
  for (const auto& [offset, start] : entries) EXPECT_EQ(bytes.substr(offset, 7), start);
}

TEST(PdfFile, NumbersAreShortFixedDecimals) {
  const std::pair<double, std::string_view> cases[] = {
      {0, "0"},          {-0.0, "0"},        {612, "612"},
      {0.5, "0.5"},      {-12.25, "-12.25"}, {1.0 / 3, "0.3333"},
      {0.00004, "0"},    {-0.00004, "0"},    {215.0 / 255, "0.8431"},
      {1e7, "10000000"}, {2.99999, "3"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(pdf_number(v), text) << v;
}

TEST(PageContent, RectanglesAreFilledStrokedOrBoth) {
  Picture p;
  p.width = 792;
  p.height = 612;
  const render::Stroke grey{{215, 215, 215, 255}, 0.5f};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  p.items = {rect(36, 60, 148, 80, Color{255, 0, 0, 128}, grey),
             rect(1, 2, 4, 6, Color{0, 0, 255, 255}, std::nullopt),
             rect(1, 2, 4, 6, std::nullopt, grey),
             rect(1, 2, 4, 6, std::nullopt, std::nullopt),
             rect(0, 0, 20, 10, Color{0, 0, 0, 255}, std::nullopt, true),
             rect(5, 5, 1, 9, Color{0, 0, 0, 255}, grey),
             rect(nan, 5, 1, 9, Color{0, 0, 0, 255}, grey)};
  GlyphForms forms;
  EXPECT_EQ(page_content(p, forms),
            "1 0 0 -1 0 612 cm\n"
            "1 0 0 rg\n0.8431 0.8431 0.8431 RG\n0.5 w\n36 60 112 20 re\nB\n"
            "0 0 1 rg\n1 2 3 4 re\nf\n"
            "0.8431 0.8431 0.8431 RG\n0.5 w\n1 2 3 4 re\nS\n"
            "1 2 3 4 re\nn\n"
            "0 0 0 rg\n20 5 m\n"
            "20 7.7614 15.5228 10 10 10 c\n"
            "4.4772 10 0 7.7614 0 5 c\n"
            "0 2.2386 4.4772 0 10 0 c\n"
            "15.5228 0 20 2.2386 20 5 c\n"
            "h\nf");
}

TEST(PageContent, GlyphsAreFormsOfTheirOutlinesPlacedAtTheirOrigin) {
  Picture p;
  p.width = 612;
  p.height = 792;
  // "I" is one rectangle of straight lines; "o" has two contours of curves.
  p.items = {inter_glyph(U'I', 72, 100, 10, kInk), inter_glyph(U'o', 80.5625f, 100, 10, kInk),
             inter_glyph(U'I', 90.25f, 100, 10, kInk)};
  GlyphForms forms;
  EXPECT_EQ(page_content(p, forms),
            "1 0 0 -1 0 792 cm\n"
            "0.1137 0.1137 0.1216 rg\nq\n1 0 0 -1 72 100 cm\n/G0 Do\nQ\n"
            "0.1137 0.1137 0.1216 rg\nq\n1 0 0 -1 80.5625 100 cm\n/G1 Do\nQ\n"
            "0.1137 0.1137 0.1216 rg\nq\n1 0 0 -1 90.25 100 cm\n/G0 Do\nQ");
  // Each outline once: "I" of straight lines in one contour, "o" of curves in two; each filled.
  ASSERT_EQ(forms.forms().size(), 2u);
  const auto closes = [](const std::string& path) {
    size_t n = 0;
    for (size_t at = 0; (at = path.find(" h", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  const GlyphForm i = forms.forms()[0];  // copies: drawing more forms moves them
  const GlyphForm o = forms.forms()[1];
  EXPECT_THAT(i.content, ::testing::HasSubstr(" l"));
  EXPECT_THAT(o.content, ::testing::HasSubstr(" c"));
  EXPECT_THAT(i.content, ::testing::EndsWith(" h\nf"));
  EXPECT_EQ(closes(i.content), 1u);
  EXPECT_EQ(closes(o.content), 2u);
  // A box around the outline, in whole points: an "I" of 10 points stands on the baseline.
  EXPECT_LT(i.left, i.right);
  EXPECT_EQ(i.bottom, -1);
  EXPECT_GT(i.top, 7);
  EXPECT_LT(i.top, 10);

  // Another size, or synthetic bold, is another outline; a second page reuses what the first
  // drew. Runs whose bytes are no font are left out, colour and all.
  Picture other = p;
  std::get<render::Glyphs>(other.items[0]).run.embolden = true;
  std::get<render::Glyphs>(other.items[1]).run.size = 12;
  EXPECT_THAT(page_content(other, forms),
              ::testing::HasSubstr("/G3 Do\nQ\n0.1137 0.1137 0.1216 "
                                   "rg\nq\n1 0 0 -1 90.25 100 cm\n/G0"));
  ASSERT_EQ(forms.forms().size(), 4u);
  EXPECT_NE(forms.forms()[2].content, i.content);
  static const unsigned char kJunk[] = {'w', 'O', 'F', 'F', 0, 0};
  for (render::Item& item : p.items) std::get<render::Glyphs>(item).run.font_data = kJunk;
  EXPECT_EQ(page_content(p, forms), "1 0 0 -1 0 792 cm");
  EXPECT_EQ(forms.forms().size(), 4u);
}

// Runs a program with the arguments; its standard output, and its exit status in `status`.
std::string run(const std::string& command, int* status = nullptr) {
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  for (size_t n; pipe && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int code = pipe ? pclose(pipe) : -1;
  if (status) *status = code;
  return out;
}

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The PDF as every page rendered on its own makes it: each page laid out again.
std::string per_page_pdf(const office::Document& document,
                         const office::sheet::ComputedValues& values) {
  const size_t pages = render::scene(document, 1, values)->pages;
  PagePdf pdf(pages);
  for (size_t page = 1; page <= pages; ++page) pdf.add(*render::scene(document, page, values));
  return std::move(pdf).finish();
}

// The PDF in its plain form, from a layout per page: each glyph's outline written as a path where
// it is used, streams not compressed, pages without resources.
std::string plain_pdf(const office::Document& document,
                      const office::sheet::ComputedValues& values) {
  const size_t pages = render::scene(document, 1, values)->pages;
  PdfFile pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (size_t k = 1; k <= pages; ++k) kids += fmt::format("{}{} 0 R", k == 1 ? "" : " ", 2 * k + 1);
  pdf.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
  GlyphForms forms;
  for (size_t k = 1; k <= pages; ++k) {
    const Picture picture = *render::scene(document, k, values);
    const std::string content = page_content(picture, forms);
    std::string plain;
    size_t at = 0;
    for (size_t use; (use = content.find("/G", at)) != std::string::npos;) {
      plain.append(content, at, use - at);
      size_t digits = 0;
      plain += forms.forms()[std::stoul(content.substr(use + 2), &digits)].content;
      at = use + 2 + digits + std::string_view(" Do").size();
    }
    plain.append(content, at);
    const auto number = static_cast<uint32_t>(2 * k + 1);
    pdf.object(number,
               fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] "
                           "/Contents {} 0 R >>",
                           pdf_number(picture.width), pdf_number(picture.height), number + 1));
    pdf.object(number + 1,
               fmt::format("<< /Length {} >>\nstream\n{}\nendstream", plain.size(), plain));
  }
  return std::move(pdf).finish(1);
}

// The pixels of page `page` of a PDF that pdftoppm drew as <stem>-<page>.png.
render::Image drawn_page(const std::string& stem, size_t page) {
  const std::string digits = std::to_string(page);
  std::string drawn;
  for (size_t width = digits.size(); width <= 4 && drawn.empty(); ++width) {
    drawn = file_bytes(stem + "-" + std::string(width - digits.size(), '0') + digits + ".png");
  }
  return render::render_fixture::decode_png(drawn);
}

// Writes the document's PDF, checks it with poppler and qpdf, and compares each page drawn by
// poppler at 108 dpi with the page's PNG (at most 1 % of the pixels differ by more than 64) and,
// where `plain` is set, with the same page of the plain form drawn by poppler (every pixel the
// same).
void check_pdf(const std::string& name, const office::Document& document,
               const office::sheet::ComputedValues& values, const std::string& size,
               bool plain = true) {
  const auto pdf = page_pdf(document, values);
  ASSERT_TRUE(pdf.ok()) << pdf.error().chain();
  // One layout for the whole file draws what a layout per page draws.
  EXPECT_TRUE(*pdf == per_page_pdf(document, values)) << name;
  std::filesystem::create_directories("page-pdf");
  const std::string path = "page-pdf/" + name + ".pdf";
  std::ofstream(path, std::ios::binary) << *pdf;
  const size_t pages = render::scene(document, 1, values)->pages;
  const std::string info = run("pdfinfo " + path);
  EXPECT_THAT(info, ::testing::ContainsRegex("Pages: +" + std::to_string(pages) + "\n"));
  EXPECT_THAT(info, ::testing::ContainsRegex("Page size: +" + size + " pts"));
  int status = 0;
  run("qpdf --check " + path + " >/dev/null 2>&1", &status);
  EXPECT_EQ(status, 0) << "qpdf --check " << path;
  // A header of two lines and no font.
  const std::string fonts = run("pdffonts " + path);
  EXPECT_EQ(std::count(fonts.begin(), fonts.end(), '\n'), 2) << fonts;
  const std::string text = run("pdftotext " + path + " -");
  EXPECT_EQ(text.find_first_not_of("\f\n "), std::string::npos) << text;
  run("pdftoppm -r 108 -png " + path + " page-pdf/" + name);
  if (plain) {
    const std::string plain_path = "page-pdf/" + name + "-plain.pdf";
    std::ofstream(plain_path, std::ios::binary) << plain_pdf(document, values);
    run("pdftoppm -r 108 -png " + plain_path + " page-pdf/" + name + "-plain");
  }
  for (size_t page = 1; page <= pages; ++page) {
    SCOPED_TRACE(name + " page " + std::to_string(page));
    const render::Image poppler = drawn_page("page-pdf/" + name, page);
    const render::Image ours = render::render_fixture::decode_png(
        render::png(*render::scene(document, page, values)).value());
    ASSERT_EQ(poppler.width, ours.width);
    ASSERT_EQ(poppler.height, ours.height);
    size_t differ = 0;
    for (size_t i = 0; i < ours.rgba.size(); i += 4) {
      for (size_t c = 0; c < 3; ++c) {
        if (std::abs(int{ours.rgba[i + c]} - int{poppler.rgba[i + c]}) > 64) {
          ++differ;
          break;
        }
      }
    }
    EXPECT_LE(differ, ours.rgba.size() / 4 / 100);
    if (plain) {
      const render::Image as_plain = drawn_page("page-pdf/" + name + "-plain", page);
      EXPECT_EQ(as_plain.width, poppler.width);
      EXPECT_TRUE(as_plain.rgba == poppler.rgba) << "the plain form draws otherwise";
    }
  }
}

TEST(PagePdf, PagesAreDrawnLikeTheirPngs) {
  const office::sheet::ComputedValues none;
  const office::Document text = render::render_fixture::text_document(R"(<document>
<p style="title">A title in serif</p>
<p style="h1">A heading</p>
<p>Body text with <span bold="true">bold</span>, <span italic="true">italic</span>, <span underline="true">underlined</span> and <span color="#c0392b">red</span> words and <span link="https://example.org/">a link</span>.</p>
<p list="bullet">A bullet</p>
<p list="number" indent="1">A number</p>
</document>)");
  check_pdf("text", text, none, "612 x 792");

  office::Document book = render::render_fixture::empty_workbook();
  const quom::api::QuomMap sheet = render::render_fixture::add_sheet(book, "Totals");
  for (uint32_t row = 0; row < 30; ++row) {
    office::sheet::Cell cell = render::render_fixture::typed("row " + std::to_string(row + 1));
    if (row % 5 == 0) cell.style.fill = "#dfe8f5";
    cell.style.bold = row == 0;
    ASSERT_TRUE(office::sheet::set(sheet, row, row % 8, cell).ok());
  }
  render::render_fixture::commit(book);
  check_pdf("workbook", book, none, "792 x 612");
}

// The corpus's text documents and its workbook fixtures, every page through both drawings.
TEST(PagePdf, CorpusPagesAreDrawnLikeTheirPngs) {
  for (const std::string name : {"readme", "fuzzing", "pride-chapter-1"}) {
    const std::string source =
        file_bytes(std::string(TESSAVANT_ENGINE_CORPUS) + "/" + name + ".vdoc");
    auto document = office::Document::load(source);
    ASSERT_TRUE(document.ok()) << name;
    check_pdf("corpus-" + name, *document, {}, "612 x 792");
  }
  namespace fixtures = engine::sheet::sheet_fixtures;
  office::Document book = render::render_fixture::empty_workbook();
  office::sheet::ComputedValues values;
  for (const auto& [sheet_name, cells] :
       {std::pair{"Budget", fixtures::budget()}, std::pair{"Sales", fixtures::sales()}}) {
    fixtures::write_fixture(render::render_fixture::add_sheet(book, sheet_name), cells);
    render::render_fixture::commit(book);
    const std::string id = office::sheet::read(book.doc()).back().id;
    for (const fixtures::FixtureCell& c : cells) {
      if (c.value) values[id][c.address] = {*c.value, std::nullopt};
    }
  }
  // The workbook above checks the plain form's cell boxes and labels in a few pages; these 42
  // would only take long.
  check_pdf("corpus-budget-sales", book, values, "792 x 612", false);
}

TEST(PagePdf, RenderingFailuresAreTheResult) {
  const auto deck = page_pdf(office::Document::new_(office::Kind::Slides), {});
  ASSERT_FALSE(deck.ok());
  EXPECT_EQ(deck.error().chain(), "slides are HTML, which the app draws");
  const auto no_sheets = page_pdf(render::render_fixture::empty_workbook(), {});
  ASSERT_FALSE(no_sheets.ok());
  EXPECT_EQ(no_sheets.error().chain(), "workbook has 0 print pages");
}

}  // namespace page_pdf_test_local
}  // namespace
}  // namespace tessavant::host::documents
