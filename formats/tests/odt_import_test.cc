// The ODT reader: the flow source it writes for each OpenDocument construct, its warnings, its
// failures, and the import of a whole file into a text document.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/flow.h"
#include "engine/roots.h"
#include "formats/import.h"
#include "formats/odf_text.h"
#include "formats/testing/odf_fixture.h"
#include "formats/testing/zip_fixture.h"
#include "formats/tests/libreoffice.h"
#include "formats/tests/measured_source.h"

namespace tessavant::formats::read {
namespace {
namespace odt_import_test_local {

// An ODT package; an empty `styles` leaves "styles.xml" out.
quom::Bytes odt_bytes(std::string_view automatic, std::string_view body,
                      std::string_view styles = {}) {
  return odf_fixture::package(
      "text", odf_fixture::content("text", automatic, body),
      styles.empty() ? std::nullopt : std::optional(odf_fixture::styles(styles)));
}

Package package_of(const quom::Bytes& bytes) {
  auto package = Package::open(bytes);
  if (!package.ok()) ADD_FAILURE() << package.error();
  return std::move(package).value();
}

constexpr std::string_view kTableWarning =
    "table content was not imported; the original file is unchanged.";

// Measuring the source gives what writing it gives.
void expect_measured_as_written(const Package& package) {
  measured_source::expect_as_written(odt_source(package), odt_measure(package));
}

TEST(OdtImport, Translation) {
  struct Case {
    std::string_view name;
    std::string_view automatic;  // content.xml's automatic styles
    std::string_view body;
    std::string_view styles;  // styles.xml's content
    std::string_view source;  // between "<document>\n" and "</document>"
    std::vector<std::string> warnings = {};
  };
  const Case kCases[] = {
      {"headings by outline level", "",
       R"(<text:h text:outline-level="5">Deep</text:h><text:h>None</text:h>)"
       R"(<text:h text:outline-level="2">Two</text:h><text:h text:outline-level="0">Zero</text:h>)"
       R"(<text:h text:outline-level="300">Big</text:h>)",
       "",
       "<p style=\"h3\"><span>Deep</span></p>\n<p style=\"h1\"><span>None</span></p>\n"
       "<p style=\"h2\"><span>Two</span></p>\n<p style=\"h1\"><span>Zero</span></p>\n"
       "<p style=\"h1\"><span>Big</span></p>\n"},
      {"titles by name and parent",
       R"(<style:style style:name="P1" style:family="paragraph" )"
       R"(style:parent-style-name="Title"/>)",
       R"(<text:p text:style-name="Title">A</text:p><text:p text:style-name="P1">B</text:p>)",
       R"(<office:styles><style:style style:name="Title" style:family="paragraph"/>)"
       R"(</office:styles>)",
       "<p style=\"title\"><span>A</span></p>\n<p style=\"title\"><span>B</span></p>\n"},
      {"list kinds",
       R"(<text:list-style style:name="L1"><text:list-level-style-number text:level="1"/>)"
       R"(</text:list-style>)",
       R"(<text:list text:style-name="L1"><text:list-item><text:p>one</text:p></text:list-item>)"
       R"(</text:list><text:list><text:list-item><text:p>dot</text:p></text:list-item></text:list>)"
       R"(<text:list text:style-name="Unknown"><text:list-item><text:p>x</text:p>)"
       R"(</text:list-item></text:list>)",
       "",
       "<p list=\"number\"><span>one</span></p>\n<p list=\"bullet\"><span>dot</span></p>\n"
       "<p list=\"bullet\"><span>x</span></p>\n"},
      {"nearest list wins",
       R"(<text:list-style style:name="L1"><text:list-level-style-number text:level="1"/>)"
       R"(</text:list-style>)",
       R"(<text:list text:style-name="L1"><text:list-item><text:list><text:list-item>)"
       R"(<text:p>inner</text:p></text:list-item></text:list><text:p>outer</text:p>)"
       R"(</text:list-item></text:list>)",
       "",
       "<p list=\"bullet\"><span>inner</span></p>\n<p list=\"number\"><span>outer</span></p>\n"},
      {"text styles on spans",
       R"(<style:style style:name="T1" style:family="text"><style:text-properties )"
       R"(fo:font-weight="bold" fo:font-style="italic"/></style:style>)"
       R"(<style:style style:name="T2" style:family="text"><style:text-properties )"
       R"(fo:font-weight="700" fo:font-size="10.5pt"/></style:style>)"
       R"(<style:style style:name="T3" style:family="text"><style:text-properties )"
       R"(fo:font-size="4pt"/></style:style>)"
       R"(<style:style style:name="T4" style:family="text"><style:text-properties )"
       R"(fo:font-size="150%"/></style:style>)",
       R"(<text:p>a<text:span text:style-name="T1">b</text:span><text:span )"
       R"(text:style-name="T2">c</text:span><text:span text:style-name="T3">d</text:span>)"
       R"(<text:span text:style-name="T4">e</text:span></text:p>)",
       "",
       "<p><span>a</span><span bold=\"true\" italic=\"true\">b</span><span size=\"11\">c</span>"
       "<span size=\"6\">d</span><span>e</span></p>\n"},
      {"indents",
       R"(<style:style style:name="I1" style:family="paragraph"><style:paragraph-properties )"
       R"(fo:margin-left="0.5in"/></style:style>)"
       R"(<style:style style:name="I2" style:family="paragraph"><style:paragraph-properties )"
       R"(fo:margin-left="0.4cm"/></style:style>)"
       R"(<style:style style:name="I3" style:family="paragraph"><style:paragraph-properties )"
       R"(fo:margin-left="0.2cm"/></style:style>)"
       R"(<style:style style:name="I4" style:family="paragraph"><style:paragraph-properties )"
       R"(fo:margin-left="10cm"/></style:style>)",
       R"(<text:p text:style-name="I1">a</text:p><text:p text:style-name="I2">b</text:p>)"
       R"(<text:p text:style-name="I3">c</text:p><text:p text:style-name="I4">d</text:p>)",
       "",
       "<p indent=\"2\"><span>a</span></p>\n<p indent=\"1\"><span>b</span></p>\n"
       "<p><span>c</span></p>\n<p indent=\"8\"><span>d</span></p>\n"},
      {"spaces, tabs, breaks and links", "",
       R"(<text:p>a<text:s text:c="3"/>b<text:s/><text:s text:c="0"/><text:s text:c="x"/>)"
       R"(<text:tab/><text:line-break/><text:a xlink:href="https://e.com/?a=1&amp;b=2">)"
       R"(go</text:a></text:p>)",
       "",
       "<p><span>a</span><span>   </span><span>b</span><span> </span><span></span>"
       "<span> </span><span>\t</span><span>\u2028</span>"
       "<span link=\"https://e.com/?a=1&amp;b=2\">go</span></p>\n"},
      {"a table cell's paragraph",
       "",
       R"(<table:table><table:table-row><table:table-cell><text:p>cell</text:p>)"
       R"(</table:table-cell></table:table-row></table:table>)",
       "",
       "<p><span>cell</span></p>\n",
       {std::string(kTableWarning)}},
      {"warnings in list order, headers from styles.xml",
       "",
       R"(<text:p>x<draw:frame><draw:image/></draw:frame></text:p><table:table/><table:table/>)",
       R"(<office:master-styles><style:master-page><style:footer/><style:header/>)"
       R"(</style:master-page></office:master-styles>)",
       "<p><span>x</span></p>\n",
       {std::string(kTableWarning),
        "image content was not imported; the original file is unchanged.",
        "header content was not imported; the original file is unchanged.",
        "footer content was not imported; the original file is unchanged."}},
      {"no paragraph", "", "<text:sequence-decls/>", "", "<p/>"},
      {"empty paragraphs", "", "<text:p/><text:h/><text:p><text:soft-page-break/></text:p>", "",
       "<p></p>\n<p style=\"h1\"></p>\n<p></p>\n"},
      {"a parent defined later is not inherited",
       R"(<style:style style:name="P1" style:family="paragraph" )"
       R"(style:parent-style-name="P2"/><style:style style:name="P2" style:family="paragraph">)"
       R"(<style:paragraph-properties fo:text-align="center"/></style:style>)",
       R"(<text:p text:style-name="P1">a</text:p><text:p text:style-name="P2">b</text:p>)", "",
       "<p><span>a</span></p>\n<p align=\"center\"><span>b</span></p>\n"},
      {"attribute order",
       R"(<style:style style:name="P1" style:family="paragraph" )"
       R"(style:parent-style-name="Title"><style:paragraph-properties fo:text-align="justify" )"
       R"(fo:margin-left="1in"/></style:style>)",
       R"(<text:list><text:list-item><text:p text:style-name="P1">all</text:p></text:list-item>)"
       R"(</text:list>)",
       R"(<office:styles><style:style style:name="Title" style:family="paragraph"/>)"
       R"(</office:styles>)",
       "<p style=\"title\" align=\"justify\" indent=\"4\" list=\"bullet\"><span>all</span></p>\n"},
      {"paragraph styles format the text", "",
       R"(<text:p text:style-name="Bold">a<text:span text:style-name="Red">b</text:span></text:p>)",
       R"(<office:styles><style:style style:name="Bold" style:family="paragraph">)"
       R"(<style:text-properties fo:font-weight="bold"/></style:style>)"
       R"(<style:style style:name="Red" style:family="text"><style:text-properties )"
       R"(fo:color="#FF0000"/></style:style></office:styles>)",
       "<p><span bold=\"true\">a</span><span bold=\"true\" color=\"#ff0000\">b</span></p>\n"},
      {"a text box's paragraph is written once", "",
       R"(<text:p>before<draw:frame><draw:text-box><text:p>boxed</text:p></draw:text-box>)"
       R"(</draw:frame>after</text:p>)",
       "", "<p><span>before</span><span>after</span></p>\n<p><span>boxed</span></p>\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Package package = package_of(odt_bytes(c.automatic, c.body, c.styles));
    auto translation = odt_source(package);
    ASSERT_TRUE(translation.ok()) << translation.error();
    EXPECT_EQ(translation->source, "<document>\n" + std::string(c.source) + "</document>");
    EXPECT_EQ(translation->warnings, c.warnings);
    expect_measured_as_written(package);
    // What the reader writes, the engine's strict loader takes.
    auto imported = odt(package);
    EXPECT_TRUE(imported.ok()) << imported.error();
  }
}

TEST(OdtImport, Failures) {
  struct Case {
    std::string_view name;
    quom::Bytes bytes;
    std::string_view error;  // the start of the chain
  };
  const Case kCases[] = {
      {"no content.xml", zip_fixture::archive({{.name = "Content.xml", .data = "<a/>"}}),
       "missing Office part content.xml: "},
      {"content.xml malformed", zip_fixture::archive({{.name = "content.xml", .data = "<a><b>"}}),
       "invalid Office XML: "},
      {"a document type",
       zip_fixture::archive({{.name = "content.xml", .data = "<!DOCTYPE a><a/>"}}),
       "invalid Office XML: "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto imported = odt(package_of(c.bytes));
    ASSERT_FALSE(imported.ok());
    EXPECT_TRUE(imported.error().chain().starts_with(c.error)) << imported.error().chain();
    expect_measured_as_written(package_of(c.bytes));
  }
  // A line feed inside a paragraph is outside the native model: the loader refuses the source.
  auto refused = odt(package_of(odt_bytes("", "<text:p>a\nb</text:p>")));
  ASSERT_FALSE(refused.ok());
  ASSERT_NE(refused.error().unsupported(), nullptr);
  ASSERT_EQ(refused.error().unsupported()->reasons.size(), 1u);
  EXPECT_TRUE(
      refused.error().unsupported()->reasons[0].starts_with("content outside the native model: "));
}

TEST(OdtImport, DeepNestingIsWalkedWithoutRecursion) {
  // Spans and lists nested far deeper than a call stack could follow.
  constexpr int kDepth = 200'000;
  std::string body = "<text:p>";
  for (int i = 0; i < kDepth; ++i) body += "<text:span>";
  body += "deep";
  for (int i = 0; i < kDepth; ++i) body += "</text:span>";
  body += "</text:p>";
  for (int i = 0; i < kDepth; ++i) body += "<text:list>";
  body += "<text:p>item</text:p>";
  for (int i = 0; i < kDepth; ++i) body += "</text:list>";
  auto translation = odt_source(package_of(odt_bytes("", body)));
  ASSERT_TRUE(translation.ok()) << translation.error();
  EXPECT_EQ(translation->source,
            "<document>\n<p><span>deep</span></p>\n<p list=\"bullet\"><span>item</span></p>\n"
            "</document>");
}

TEST(OdtImport, SourceGrowthIsBounded) {
  // Each "s" element is a few bytes that make up to 10,000 spaces; a long link is repeated on
  // every span below it. Either can make a source far longer than the file.
  std::string spaces = "<text:p>";
  for (int i = 0; i < 2'000; ++i) spaces += R"(<text:s text:c="10000"/>)";
  spaces += "</text:p>";
  auto spaced = odt_source(package_of(odt_bytes("", spaces)));
  ASSERT_FALSE(spaced.ok());
  EXPECT_EQ(spaced.error().chain(), too_long_source().chain());
  expect_measured_as_written(package_of(odt_bytes("", spaces)));

  const std::string href(200'000, 'x');
  std::string linked = "<text:p><text:a xlink:href=\"" + href + "\">";
  for (int i = 0; i < 10'000; ++i) linked += "<text:span>a</text:span>";
  linked += "</text:a></text:p>";
  auto repeated = odt_source(package_of(odt_bytes("", linked)));
  ASSERT_FALSE(repeated.ok());
  EXPECT_EQ(repeated.error().chain(), too_long_source().chain());
  expect_measured_as_written(package_of(odt_bytes("", linked)));

  // Nesting under a long link keeps one view of it, not a copy per level.
  std::string deep = "<text:p><text:a xlink:href=\"" + href + "\">";
  for (int i = 0; i < 50'000; ++i) deep += "<text:span>";
  deep += "a";
  for (int i = 0; i < 50'000; ++i) deep += "</text:span>";
  deep += "</text:a></text:p>";
  auto nested = odt_source(package_of(odt_bytes("", deep)));
  ASSERT_TRUE(nested.ok()) << nested.error();
  EXPECT_EQ(nested->source, "<document>\n<p><span link=\"" + href + "\">a</span></p>\n</document>");
}

TEST(OdtImport, ImportsAFileIntoParagraphs) {
  libreoffice::Scratch scratch;
  const std::filesystem::path path = scratch.path() / "Two.ODT";
  const quom::Bytes bytes = odt_bytes(
      R"(<style:style style:name="T1" style:family="text"><style:text-properties )"
      R"(fo:font-style="italic"/></style:style>)",
      R"(<text:h text:outline-level="1">Hello <text:span text:style-name="T1">world</text:span>)"
      R"(</text:h><text:list><text:list-item><text:p>Second line</text:p></text:list-item>)"
      R"(</text:list>)");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  auto imported = formats::import(path.string());
  ASSERT_TRUE(imported.ok()) << imported.error();
  EXPECT_TRUE(imported->warnings.empty());
  const auto paragraphs =
      engine::flow::paragraphs(engine::root_text(imported->document.doc(), "body"));
  ASSERT_EQ(paragraphs.size(), 2u);
  EXPECT_EQ(paragraphs[0].text, "Hello world");
  EXPECT_EQ(paragraphs[0].block.style, engine::flow::Style::kH1);
  ASSERT_EQ(paragraphs[0].spans.size(), 2u);
  EXPECT_TRUE(paragraphs[0].spans[1].marks.italic);
  EXPECT_EQ(paragraphs[1].text, "Second line");
  EXPECT_EQ(paragraphs[1].block.list, engine::flow::List::kBullet);
}

}  // namespace odt_import_test_local
}  // namespace
}  // namespace tessavant::formats::read
