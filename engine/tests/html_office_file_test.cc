// Balancing on real markup: the HTML that the office suite writes for a two-page text document
// with a table and a list, cut into fragments.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/html_balanced.h"
#include "engine/html_scanner.h"
#include "engine/tests/html_scans_back.h"
#include "engine/tests/office_suite.h"

namespace tessavant::engine::html {
namespace {
namespace html_office_file_test_local {

namespace fs = std::filesystem;

// Two pages: a heading, formatted text and a table on the first, a nested list on the second.
constexpr std::string_view kFlatText = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
 <office:automatic-styles>
  <style:style style:name="Break" style:family="paragraph">
   <style:paragraph-properties fo:break-before="page"/></style:style>
  <style:style style:name="Bold" style:family="text">
   <style:text-properties fo:font-weight="bold"/></style:style>
 </office:automatic-styles>
 <office:body><office:text>
  <text:h text:outline-level="1">First page &amp; its table</text:h>
  <text:p>Some <text:span text:style-name="Bold">bold words</text:span>, a &lt;tag&gt; and "quotes".</text:p>
  <table:table table:name="Prices">
   <table:table-column table:number-columns-repeated="3"/>
   <table:table-row>
    <table:table-cell office:value-type="string"><text:p>Item</text:p></table:table-cell>
    <table:table-cell office:value-type="string"><text:p>Count</text:p></table:table-cell>
    <table:table-cell office:value-type="string"><text:p>Price</text:p></table:table-cell>
   </table:table-row>
   <table:table-row>
    <table:table-cell office:value-type="string"><text:p>Apples</text:p></table:table-cell>
    <table:table-cell office:value-type="float" office:value="3"><text:p>3</text:p></table:table-cell>
    <table:table-cell office:value-type="float" office:value="1.5"><text:p>1.50</text:p></table:table-cell>
   </table:table-row>
  </table:table>
  <text:p text:style-name="Break">Second page, with a list:</text:p>
  <text:list>
   <text:list-item><text:p>one</text:p></text:list-item>
   <text:list-item><text:p>two, <text:span text:style-name="Bold">bold</text:span></text:p>
    <text:list><text:list-item><text:p>nested</text:p></text:list-item></text:list></text:list-item>
   <text:list-item><text:p>three</text:p></text:list-item>
  </text:list>
  <text:p>The end.</text:p>
 </office:text></office:body>
</office:document>
)";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class HtmlOfficeFile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        (fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") / "html-office-file-XXXXXX")
            .string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path scratch = pattern;
    const fs::path flat = scratch / "two-pages.fodt";
    std::ofstream(flat, std::ios::binary) << kFlatText;
    const fs::path odt = office_suite::convert(scratch, flat, "odt");
    if (!odt.empty() && fs::is_regular_file(odt)) {
      const fs::path html = office_suite::convert(scratch, odt, "html");
      if (fs::is_regular_file(html)) *html_ = read_file(html);
    }
    fs::remove_all(scratch);
  }

  static std::string* html_;
};

std::string* HtmlOfficeFile::html_ = new std::string;

using html_testing::scans_back;

TEST_F(HtmlOfficeFile, ElementContentsComeBackUnchanged) {
  const std::string& html = *html_;
  ASSERT_NE(html.find("<table"), std::string::npos) << html;
  ASSERT_NE(html.find("<ul"), std::string::npos) << html;
  // Every element whose content the scanner finds in the file is already safe.
  size_t elements = 0;
  for (size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
    Scanner s(html);
    s.pos = at;
    if (!s.at_tag()) continue;
    auto tag = s.tag();
    ASSERT_TRUE(tag.ok()) << to_string(tag.error());
    if (tag->self_closing || is_void(tag->name)) continue;
    auto range = s.content(tag->name, tag->start);
    if (!range.ok()) {
      // Only list items are left open by the writer; their end tags are implied.
      EXPECT_EQ(tag->name, "li") << to_string(range.error());
      continue;
    }
    const std::string_view inner(html.data() + range->start, range->end - range->start);
    SCOPED_TRACE(tag->name);
    EXPECT_EQ(balanced(tag->name, inner), inner);
    ++elements;
  }
  EXPECT_GT(elements, 30u);
}

TEST_F(HtmlOfficeFile, FragmentsBalancedScanBack) {
  const std::string& html = *html_;
  ASSERT_FALSE(html.empty());
  std::mt19937 random(11);
  std::uniform_int_distribution<size_t> place(0, html.size());
  size_t changed = 0;
  for (int i = 0; i < 3000; ++i) {
    size_t a = place(random);
    size_t b = place(random);
    if (a > b) std::swap(a, b);
    const std::string_view fragment(html.data() + a, b - a);
    for (std::string_view name : {"div", "head", "td", "li", "style", "title"}) {
      SCOPED_TRACE(testing::Message() << name << " [" << a << ", " << b << ")");
      const std::string out = balanced(name, fragment);
      ASSERT_TRUE(scans_back(name, out)) << out;
      EXPECT_EQ(balanced(name, out), out);
      if (out != fragment) ++changed;
    }
  }
  EXPECT_GT(changed, 0u);
}

}  // namespace html_office_file_test_local
}  // namespace
}  // namespace tessavant::engine::html
