// The ODP reader: page sizes from master pages and their layouts, which shapes become elements,
// their fills and texts, its warnings and failures, and the import into a deck.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "engine/deck.h"
#include "formats/odf_text.h"
#include "formats/odp.h"
#include "formats/testing/odf_fixture.h"
#include "formats/testing/zip_fixture.h"

namespace tessavant::formats::read {
namespace {
namespace odp_import_test_local {

constexpr std::string_view kHead = "<!doctype html>\n<html>\n<head>\n</head>\n<body>\n";
constexpr std::string_view kTail = "</body>\n</html>";

// Master page "M" on the layout "L" of 28 × 15.75 cm, after a portrait layout "A4", as
// LibreOffice writes a 16:9 deck.
constexpr std::string_view kWideStyles =
    R"(<office:automatic-styles><style:page-layout style:name="A4">)"
    R"(<style:page-layout-properties fo:page-width="21cm" fo:page-height="29.7cm"/>)"
    R"(</style:page-layout><style:page-layout style:name="L"><style:page-layout-properties )"
    R"(fo:page-width="28cm" fo:page-height="15.75cm"/></style:page-layout>)"
    R"(</office:automatic-styles><office:master-styles><style:master-page style:name="M" )"
    R"(style:page-layout-name="L"/></office:master-styles>)";

quom::Bytes odp_bytes(std::string_view automatic, std::string_view pages,
                      std::optional<std::string_view> styles) {
  return odf_fixture::package("presentation",
                              odf_fixture::content("presentation", automatic, pages),
                              styles ? std::optional(odf_fixture::styles(*styles)) : std::nullopt);
}

Package package_of(const quom::Bytes& bytes) {
  auto package = Package::open(bytes);
  if (!package.ok()) ADD_FAILURE() << package.error();
  return std::move(package).value();
}

// One "div" line without data-anchor, with `style` and an empty body.
std::string plain(std::string_view style) {
  return fmt::format("<div data-role=\"text\" style=\"{}\"><p><br></p></div>\n", style);
}

TEST(OdpImport, Translation) {
  struct Case {
    std::string_view name;
    std::string_view automatic;
    std::string_view pages;
    std::optional<std::string_view> styles;
    std::string sections;  // between the head and the tail
    std::vector<std::string> warnings = {};
  };
  const Case kCases[] = {
      {"the master page's layout, scaled in each direction", "",
       R"(<draw:page draw:master-page-name="M"><draw:frame svg:x="14cm" svg:y="7.875cm" )"
       R"(svg:width="28cm" svg:height="15.75cm"/></draw:page>)",
       kWideStyles,
       "<section>\n" + plain("left: 480px; top: 270px; width: 960px; height: 540px") +
           "</section>\n"},
      {"a layout without properties", "",
       R"(<draw:page draw:master-page-name="M"><draw:frame svg:x="360pt" svg:y="202.5pt"/>)"
       R"(</draw:page>)",
       R"(<office:automatic-styles><style:page-layout style:name="L"/></office:automatic-styles>)"
       R"(<office:master-styles><style:master-page style:name="M" style:page-layout-name="L"/>)"
       R"(</office:master-styles>)",
       "<section>\n" + plain("left: 480px; top: 270px; width: 1px; height: 1px") + "</section>\n"},
      {"no styles.xml", "",
       R"(<draw:page draw:master-page-name="M"><draw:frame svg:x="360pt"/></draw:page>)",
       std::nullopt,
       "<section>\n" + plain("left: 480px; top: 0px; width: 1px; height: 1px") + "</section>\n"},
      {"without a master page, the layout without a name", "",
       R"(<draw:page><draw:frame svg:x="50pt"/></draw:page>)",
       R"(<office:automatic-styles><style:page-layout style:name="L"><style:page-layout-properties )"
       R"(fo:page-width="10pt"/></style:page-layout><style:page-layout><style:page-layout-properties )"
       R"(fo:page-width="100pt" fo:page-height="0pt"/></style:page-layout></office:automatic-styles>)",
       "<section>\n" + plain("left: 480px; top: 0px; width: 1px; height: 1px") + "</section>\n"},
      {"notes, groups and nested shapes", "",
       R"(<draw:page draw:master-page-name="M"><draw:g><draw:rect svg:x="0cm" svg:width="28cm" )"
       R"(svg:height="15.75cm"/><draw:ellipse svg:x="14cm" svg:width="14cm" )"
       R"(svg:height="7.875cm"><text:p>Round</text:p></draw:ellipse></draw:g>)"
       R"(<presentation:notes><draw:frame><draw:text-box><text:p>Say this</text:p>)"
       R"(</draw:text-box></draw:frame></presentation:notes>)"
       R"(<draw:frame svg:width="28cm" svg:height="15.75cm"><draw:text-box><text:p>Outer</text:p>)"
       R"(<draw:custom-shape svg:width="14cm" svg:height="7.875cm"><text:p>Inner</text:p>)"
       R"(</draw:custom-shape></draw:text-box></draw:frame></draw:page>)",
       kWideStyles,
       "<section>\n"
       "<div data-anchor=\"middle\" data-role=\"text\" style=\"left: 0px; top: 0px; width: 960px; "
       "height: 540px\"><p><br></p></div>\n"
       "<div data-anchor=\"middle\" data-role=\"text\" style=\"left: 480px; top: 0px; width: "
       "480px; height: 270px; border-radius: 50%\"><p>Round</p></div>\n"
       "<div data-role=\"text\" style=\"left: 0px; top: 0px; width: 960px; height: 540px\">"
       "<p>Outer</p></div>\n"
       "<div data-anchor=\"middle\" data-role=\"text\" style=\"left: 0px; top: 0px; width: 480px; "
       "height: 270px\"><p>Inner</p></div>\n"
       "</section>\n"},
      {"an image alone",
       "",
       R"(<draw:page><draw:frame svg:width="720pt" svg:height="405pt"><draw:image/></draw:frame>)"
       R"(</draw:page>)",
       std::nullopt,
       "<section>\n" + plain("left: 0px; top: 0px; width: 960px; height: 540px") + "</section>\n",
       {"image content was not imported; the original file is unchanged."}},
      {"fills from graphic styles",
       R"(<style:style style:name="gr1" style:family="graphic" style:parent-style-name="standard"/>)"
       R"(<style:style style:name="gr2" style:family="graphic" style:parent-style-name="standard">)"
       R"(<style:graphic-properties draw:fill="none"/></style:style>)"
       R"(<style:style style:name="gr3" style:family="graphic"><style:graphic-properties )"
       R"(draw:fill-color="#FF8800"/></style:style>)",
       R"(<draw:page><draw:rect draw:style-name="gr1"/><draw:rect draw:style-name="gr2"/>)"
       R"(<draw:rect draw:style-name="gr3"/></draw:page>)",
       // The list style "standard" follows the graphic one, as in LibreOffice's decks.
       R"(<office:styles><style:style style:name="standard" style:family="graphic">)"
       R"(<style:graphic-properties draw:fill="solid" draw:fill-color="#729fcf"/></style:style>)"
       R"(<text:list-style style:name="standard"><text:list-level-style-bullet text:level="1"/>)"
       R"(</text:list-style></office:styles>)",
       "<section>\n"
       "<div data-anchor=\"middle\" data-role=\"text\" style=\"left: 0px; top: 0px; width: 1px; "
       "height: 1px; background: #729fcf\"><p><br></p></div>\n"
       "<div data-anchor=\"middle\" data-role=\"text\" style=\"left: 0px; top: 0px; width: 1px; "
       "height: 1px\"><p><br></p></div>\n"
       "<div data-anchor=\"middle\" data-role=\"text\" style=\"left: 0px; top: 0px; width: 1px; "
       "height: 1px; background: #FF8800\"><p><br></p></div>\n"
       "</section>\n"},
      {"formatted text and lists",
       R"(<style:style style:name="T1" style:family="text"><style:text-properties )"
       R"(fo:font-weight="bold" fo:font-size="20pt"/></style:style>)"
       R"(<style:style style:name="P1" style:family="paragraph"><style:paragraph-properties )"
       R"(fo:text-align="end"/></style:style>)",
       R"(<draw:page><draw:frame><draw:text-box><text:p text:style-name="P1">a <text:span )"
       R"(text:style-name="T1">b</text:span></text:p><text:list><text:list-item><text:p>i</text:p>)"
       R"(</text:list-item></text:list></draw:text-box></draw:frame></draw:page>)",
       std::nullopt,
       "<section>\n<div data-role=\"text\" style=\"left: 0px; top: 0px; width: 1px; height: 1px\">"
       "<p style=\"text-align: right\">a <b><span style=\"font-size: 20px\">b</span></b></p>"
       "<ul><li>i</li></ul></div>\n</section>\n"},
      {"two pages, one empty", "", "<draw:page/><draw:page><draw:frame/></draw:page>", std::nullopt,
       "<section>\n</section>\n<section>\n" +
           plain("left: 0px; top: 0px; width: 1px; height: 1px") + "</section>\n"},
      {"no pages", "", "", std::nullopt, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Package package = package_of(odp_bytes(c.automatic, c.pages, c.styles));
    auto translated = odp_source(package);
    ASSERT_TRUE(translated.ok()) << translated.error();
    EXPECT_EQ(translated->source, std::string(kHead) + c.sections + std::string(kTail));
    EXPECT_EQ(translated->warnings, c.warnings);
    auto imported = odp(package);
    ASSERT_TRUE(imported.ok()) << imported.error();
    EXPECT_EQ(imported->document.kind(), Kind::Slides);
  }
}

TEST(OdpImport, Failures) {
  struct Case {
    std::string_view name;
    quom::Bytes bytes;
    std::string_view error;
  };
  const Case kCases[] = {
      {"no content.xml", zip_fixture::archive({{.name = "styles.xml", .data = "<a/>"}}),
       "missing Office part content.xml: "},
      {"content.xml malformed", zip_fixture::archive({{.name = "content.xml", .data = "<a>"}}),
       "invalid Office XML: "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto imported = odp(package_of(c.bytes));
    ASSERT_FALSE(imported.ok());
    EXPECT_TRUE(imported.error().chain().starts_with(c.error)) << imported.error().chain();
  }
}

TEST(OdpImport, SourceGrowthIsBounded) {
  std::string pages = "<draw:page><draw:rect><text:p>";
  for (int i = 0; i < 2'000; ++i) pages += R"(<text:s text:c="10000"/>)";
  pages += "</text:p></draw:rect></draw:page>";
  auto translated = odp_source(package_of(odp_bytes("", pages, std::nullopt)));
  ASSERT_FALSE(translated.ok());
  EXPECT_EQ(translated.error().chain(), too_long_source().chain());
}

TEST(OdpImport, DeepNestingIsWalkedWithoutRecursion) {
  constexpr int kDepth = 100'000;
  std::string pages = "<draw:page>";
  for (int i = 0; i < kDepth; ++i) pages += "<draw:g>";
  pages += "<draw:rect><text:p>deep</text:p></draw:rect>";
  for (int i = 0; i < kDepth; ++i) pages += "</draw:g>";
  pages += "</draw:page>";
  auto translated = odp_source(package_of(odp_bytes("", pages, std::nullopt)));
  ASSERT_TRUE(translated.ok()) << translated.error();
  EXPECT_NE(translated->source.find("<p>deep</p>"), std::string::npos);
}

}  // namespace odp_import_test_local
}  // namespace
}  // namespace tessavant::formats::read
