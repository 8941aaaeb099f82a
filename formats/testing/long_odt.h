// A long OpenDocument text (about fifty pages) for the ODT reader's tests and benchmark: chapters
// with headings, paragraphs whose words carry bold, italic and coloured spans, links, tabs and
// repeated spaces, and bulleted and numbered lists.
//
//   std::string fodt = long_odt::flat();        // one XML file, as LibreOffice opens it
//   quom::Bytes odt = long_odt::package();      // the same text as an ODT package
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "formats/testing/odf_fixture.h"

namespace tessavant::formats::long_odt {

inline constexpr int kChapters = 47;

namespace long_odt_detail {

inline constexpr std::string_view kStyles =
    R"(<style:style style:name="Strong" style:family="text"><style:text-properties )"
    R"(fo:font-weight="bold"/></style:style>)"
    R"(<style:style style:name="Em" style:family="text"><style:text-properties )"
    R"(fo:font-style="italic" fo:color="#1F4E79"/></style:style>)"
    R"(<style:style style:name="Quote" style:family="paragraph"><style:paragraph-properties )"
    R"(fo:margin-left="1cm" fo:text-align="justify"/><style:text-properties )"
    R"(fo:font-size="10.5pt"/></style:style>)"
    R"(<text:list-style style:name="Numbered"><text:list-level-style-number text:level="1" )"
    R"(style:num-format="1" style:num-suffix="."/></text:list-style>)"
    R"(<text:list-style style:name="Bullets"><text:list-level-style-bullet text:level="1" )"
    "text:bullet-char=\"\xe2\x80\xa2\"/></text:list-style>";

inline constexpr std::string_view kWords[] = {
    "interchange", "paragraph", "the",      "of",          "document", "and",    "replicated",
    "convergence", "a",         "editor",   "caf\xc3\xa9", "to",       "office", "history",
    "slide",       "with",      "workbook", "native",      "in",       "merge",  "text",
};

// A sentence of `words` words from a fixed sequence that `seed` starts.
inline std::string sentence(uint32_t& seed, int words) {
  std::string out;
  for (int i = 0; i < words; ++i) {
    seed = seed * 1103515245u + 12345u;
    if (i > 0) out += ' ';
    out += kWords[(seed >> 16) % std::size(kWords)];
  }
  out[0] = static_cast<char>(out[0] >= 'a' && out[0] <= 'z' ? out[0] - 'a' + 'A' : out[0]);
  return out + '.';
}

inline std::string body() {
  std::string out = "<office:text>";
  uint32_t seed = 7;
  for (int chapter = 1; chapter <= kChapters; ++chapter) {
    out += "<text:h text:outline-level=\"" + std::to_string(chapter % 3 + 1) + "\">Chapter " +
           std::to_string(chapter) + "</text:h>";
    for (int p = 0; p < 8; ++p) {
      out += p == 3 ? "<text:p text:style-name=\"Quote\">" : "<text:p>";
      out += sentence(seed, 14) + " <text:span text:style-name=\"Strong\">" + sentence(seed, 4) +
             "</text:span> " + sentence(seed, 18) + "<text:s text:c=\"2\"/>" +
             "<text:span text:style-name=\"Em\">" + sentence(seed, 6) + "</text:span>";
      if (p == 5) {
        out += " See <text:a xlink:type=\"simple\" xlink:href=\"https://example.com/" +
               std::to_string(chapter) + "\">the notes</text:a>.<text:tab/>" + sentence(seed, 5);
      }
      out += ' ' + sentence(seed, 20) + "</text:p>";
    }
    out += chapter % 2 ? R"(<text:list text:style-name="Numbered">)"
                       : R"(<text:list text:style-name="Bullets">)";
    for (int item = 0; item < 4; ++item) {
      out += "<text:list-item><text:p>" + sentence(seed, 7) + "</text:p></text:list-item>";
    }
    out += "</text:list>";
  }
  return out + "</office:text>";
}

}  // namespace long_odt_detail

// The text as a flat OpenDocument file (".fodt").
inline std::string flat() {
  using namespace long_odt_detail;
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document ") +
         std::string(odf_fixture::kNamespaces) +
         " office:mimetype=\"application/vnd.oasis.opendocument.text\"><office:styles>" +
         std::string(kStyles) + "</office:styles><office:body>" + body() +
         "</office:body></office:document>";
}

// The text as an ODT package: the styles in "styles.xml", the body in "content.xml".
inline quom::Bytes package() {
  using namespace long_odt_detail;
  return odf_fixture::package(
      "text",
      "<office:document-content " + std::string(odf_fixture::kNamespaces) + "><office:body>" +
          body() + "</office:body></office:document-content>",
      odf_fixture::styles("<office:styles>" + std::string(kStyles) + "</office:styles>"));
}

}  // namespace tessavant::formats::long_odt
