// The OpenDocument style table: what each attribute makes of a style, inheritance in part order,
// and one table per family.
#include "formats/odf_styles.h"

#include <gtest/gtest.h>

#include "formats/testing/zip_fixture.h"

namespace tessavant::formats::read {
namespace {
namespace odf_styles_test_local {

constexpr std::string_view kNamespaces =
    R"(xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
    R"(xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" )"
    R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
    R"(xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" )"
    R"(xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0")";

// A package whose "styles.xml" and "content.xml" hold `styles` and `content` inside their root
// element; an empty text leaves the part out.
Package package_of(std::string_view styles, std::string_view content) {
  std::vector<zip_fixture::Entry> entries;
  auto add = [&](std::string_view name, std::string_view root, std::string_view body) {
    if (body.empty()) return;
    entries.push_back({.name = std::string(name),
                       .data = "<office:" + std::string(root) + " " + std::string(kNamespaces) +
                               ">" + std::string(body) + "</office:" + std::string(root) + ">"});
  };
  add("styles.xml", "document-styles", styles);
  add("content.xml", "document-content", content);
  auto package = Package::open(zip_fixture::archive(entries));
  if (!package.ok()) ADD_FAILURE() << package.error();
  return std::move(package).value();
}

// Text properties holding `attributes`.
std::string props(std::string_view attributes) {
  return "<style:text-properties " + std::string(attributes) + "/>";
}

Style style_of(std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  Style style;
  for (const auto& [key, value] : values) style.set(key, value);
  return style;
}

TEST(OdfStyles, AttributesMakeTheStyle) {
  struct Case {
    std::string_view name;
    std::string body;  // of the paragraph style "s"
    Style style;
  };
  const Case kCases[] = {
      {"bold and italic", props(R"(fo:font-weight="bold" fo:font-style="italic")"),
       style_of({{"bold", "true"}, {"italic", "true"}})},
      {"numeric weight", props(R"(fo:font-weight="700" fo:font-style="oblique")"), {}},
      {"size rounds half up", props(R"(fo:font-size="10.5pt")"), style_of({{"size", "11"}})},
      {"size at least 6", props(R"(fo:font-size="4pt")"), style_of({{"size", "6"}})},
      {"size at most 200", props(R"(fo:font-size="900pt")"), style_of({{"size", "200"}})},
      {"negative size", props(R"(fo:font-size="-3pt")"), style_of({{"size", "6"}})},
      {"percent size", props(R"(fo:font-size="150%")"), {}},
      {"unreadable size", props(R"(fo:font-size="xpt")"), {}},
      {"colour lower-cased", props(R"(fo:color="#AABBCC")"), style_of({{"color", "#aabbcc"}})},
      {"family", props(R"(style:font-name="Liberation Mono")"), style_of({{"family", "mono"}})},
      {"marks", props(R"(style:text-underline-style="solid" style:text-line-through-style="none")"),
       style_of({{"underline", "true"}})},
      {"half an inch", props(R"(fo:margin-left="0.5in")"), style_of({{"indent", "2"}})},
      {"0.4cm", props(R"(fo:margin-left="0.4cm")"), style_of({{"indent", "1"}})},
      {"0.2cm", props(R"(fo:margin-left="0.2cm")"), {}},
      {"10cm", props(R"(fo:margin-left="10cm")"), style_of({{"indent", "8"}})},
      {"negative margin", props(R"(fo:margin-left="-2in")"), {}},
      {"align right", props(R"(fo:text-align="right")"), style_of({{"align", "end"}})},
      {"align start", props(R"(fo:text-align="start")"), {}},
      {"fill then none", props(R"(draw:fill-color="#729fcf" draw:fill="none")"), {}},
      {"later wins", props(R"(fo:color="#111111")") + props(R"(fo:color="#222222")"),
       style_of({{"color", "#222222"}})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const OdfStyles styles = odf_styles(package_of(
        R"(<style:style style:name="s" style:family="paragraph">)" + c.body + "</style:style>",
        ""));
    const Style* found = styles.find("paragraph", "s");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->values(), c.style.values());
  }
}

TEST(OdfStyles, InheritanceAndTitles) {
  const OdfStyles styles = odf_styles(package_of(
      // "styles.xml": a parent, a Title and a style whose parent only comes later.
      R"(<style:style style:name="Base" style:family="paragraph"><style:paragraph-properties )"
      R"(fo:text-align="center"/><style:text-properties fo:color="#ff0000" )"
      R"(draw:fill-color="#00ff00"/></style:style>)"
      R"(<style:style style:name="Early" style:family="paragraph" )"
      R"(style:parent-style-name="Late"/>)"
      R"(<style:style style:name="Late" style:family="paragraph"><style:text-properties )"
      R"(fo:font-weight="bold"/></style:style>)"
      R"(<style:style style:name="Title" style:family="paragraph"/>)",
      // "content.xml": children of styles of "styles.xml".
      R"(<office:automatic-styles><style:style style:name="P1" style:family="paragraph" )"
      R"(style:parent-style-name="Base"><style:text-properties fo:color="#0000FF" )"
      R"(fo:font-weight="normal" draw:fill="none"/></style:style>)"
      R"(<style:style style:name="P2" style:family="paragraph" )"
      R"(style:parent-style-name="Title"/></office:automatic-styles>)"));
  struct Case {
    std::string_view name;
    Style style;
  };
  const Case kCases[] = {
      {"Base", style_of({{"align", "center"}, {"color", "#ff0000"}, {"fill", "#00ff00"}})},
      {"P1", style_of({{"align", "center"}, {"color", "#0000ff"}})},
      {"Early", {}},
      {"Late", style_of({{"bold", "true"}})},
      {"Title", style_of({{"block", "title"}})},
      {"P2", style_of({{"block", "title"}})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Style* found = styles.find("paragraph", c.name);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->values(), c.style.values());
  }
  EXPECT_EQ(styles.find("paragraph", "Missing"), nullptr);
}

TEST(OdfStyles, OneTablePerFamily) {
  // As LibreOffice writes a deck's "styles.xml": the default graphic style and a list style share
  // the name "standard"; a content style inherits the graphic one.
  const OdfStyles styles = odf_styles(package_of(
      R"(<office:styles><style:style style:name="standard" style:family="graphic">)"
      R"(<style:graphic-properties draw:fill="solid" draw:fill-color="#729fcf"/></style:style>)"
      R"(<text:list-style style:name="standard"><text:list-level-style-bullet text:level="1"/>)"
      R"(</text:list-style>)"
      R"(<text:list-style style:name="Numbers"><text:list-level-style-bullet text:level="1"/>)"
      R"(<text:list-level-style-number text:level="2"/></text:list-style></office:styles>)",
      R"(<office:automatic-styles><style:style style:name="gr1" style:family="graphic" )"
      R"(style:parent-style-name="standard"/><style:style style:name="P1" )"
      R"(style:family="paragraph"/></office:automatic-styles>)"));
  struct Case {
    std::string_view family;
    std::string_view name;
    Style style;
  };
  const Case kCases[] = {
      {"graphic", "standard", style_of({{"fill", "#729fcf"}})},
      {"list", "standard", style_of({{"list", "bullet"}})},
      {"graphic", "gr1", style_of({{"fill", "#729fcf"}})},
      {"list", "Numbers", style_of({{"list", "number"}})},
      // A name of one family only is found whatever family is asked for.
      {"text", "P1", {}},
      {"presentation", "gr1", style_of({{"fill", "#729fcf"}})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.family) + " " + std::string(c.name));
    const Style* found = styles.find(c.family, c.name);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->values(), c.style.values());
  }
}

TEST(OdfStyles, MissingAndMalformedPartsAreSkipped) {
  EXPECT_TRUE(odf_styles(package_of("", "")).empty());
  auto broken = Package::open(zip_fixture::archive(
      {{.name = "styles.xml", .data = "<a><b></a>"},
       {.name = "content.xml",
        .data =
            R"(<c><style name="P1" family="paragraph"><p font-style="italic"/></style></c>)"}}));
  ASSERT_TRUE(broken.ok());
  const OdfStyles styles = odf_styles(*broken);
  ASSERT_NE(styles.find("paragraph", "P1"), nullptr);
  EXPECT_EQ(styles.find("paragraph", "P1")->values(), style_of({{"italic", "true"}}).values());
}

TEST(OdfStyles, NestedStylesTakeTheInnerAttributes) {
  // No writer nests styles, but a file may: the outer style holds every attribute below it, the
  // inner one its own, and a deep nest reads in linear time.
  std::string nest;
  constexpr int kDepth = 20'000;
  for (int i = 0; i < kDepth; ++i)
    nest += R"(<style:style style:name="n)" + std::to_string(i) + R"(">)";
  nest += R"(<x fo:font-style="italic"/>)";
  for (int i = 0; i < kDepth; ++i) nest += "</style:style>";
  const OdfStyles styles = odf_styles(
      package_of(R"(<style:style style:name="outer"><a fo:color="#111111"/>)"
                 R"(<style:style style:name="inner"><b fo:font-weight="bold"/></style:style>)"
                 R"(<c fo:color="#222222"/></style:style>)" +
                     nest,
                 ""));
  ASSERT_NE(styles.find("", "outer"), nullptr);
  EXPECT_EQ(styles.find("", "outer")->values(),
            style_of({{"bold", "true"}, {"color", "#222222"}}).values());
  EXPECT_EQ(styles.find("", "inner")->values(), style_of({{"bold", "true"}}).values());
  EXPECT_EQ(styles.find("", "n0")->values(), style_of({{"italic", "true"}}).values());
}

}  // namespace odf_styles_test_local
}  // namespace
}  // namespace tessavant::formats::read
