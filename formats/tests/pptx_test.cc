#include "formats/pptx.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/deck.h"
#include "formats/testing/zip_fixture.h"
#include "formats/tests/libreoffice.h"

namespace tessavant::formats::read {
namespace {
namespace pptx_test_local {

using zip_fixture::Entry;

constexpr std::string_view kNamespaces =
    R"(xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" )"
    R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";

// A presentation of the given slide trees (the content of each slide's "spTree"). `size` is the
// "sldSz" element or nothing; `ids` replaces the slide list when given.
struct Presentation {
  std::vector<std::string> slides;
  std::string size = R"(<p:sldSz cx="12192000" cy="6858000"/>)";
  std::optional<std::string> ids = std::nullopt;
  std::vector<Entry> extra = {};

  std::vector<Entry> entries() const {
    std::string list;
    std::string rels =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
        "relationships\">";
    std::vector<Entry> out;
    for (size_t i = 0; i < slides.size(); ++i) {
      list += fmt::format(R"(<p:sldId id="{}" r:id="rId{}"/>)", 256 + i, i + 2);
      rels += fmt::format(R"(<Relationship Id="rId{}" Type="slide" Target="slides/slide{}.xml"/>)",
                          i + 2, i + 1);
      out.push_back({.name = fmt::format("ppt/slides/slide{}.xml", i + 1),
                     .data = fmt::format("<p:sld {}><p:cSld><p:spTree>{}</p:spTree></p:cSld>"
                                         "</p:sld>",
                                         kNamespaces, slides[i])});
    }
    rels += "</Relationships>";
    out.push_back({.name = "ppt/presentation.xml",
                   .data = fmt::format("<p:presentation {}><p:sldIdLst>{}</p:sldIdLst>{}"
                                       "</p:presentation>",
                                       kNamespaces, ids.value_or(list), size)});
    out.push_back({.name = "ppt/_rels/presentation.xml.rels", .data = rels});
    for (const Entry& e : extra) out.push_back(e);
    return out;
  }

  Package package() const {
    auto package = Package::open(zip_fixture::archive(entries()));
    if (!package.ok()) ADD_FAILURE() << package.error();
    return std::move(package).value();
  }
};

// A shape with the given properties inside "spPr", non-visual properties and text body.
std::string sp(std::string_view properties, std::string_view nv = "",
               std::string_view text = "<a:p><a:r><a:t>x</a:t></a:r></a:p>") {
  return fmt::format(
      "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"s\"/>{}</p:nvSpPr><p:spPr>{}</p:spPr>"
      "<p:txBody><a:bodyPr/>{}</p:txBody></p:sp>",
      nv, properties, text);
}

std::string xfrm(std::string_view off, std::string_view ext, std::string_view attributes = "") {
  return fmt::format("<a:xfrm{}><a:off {}/><a:ext {}/></a:xfrm>", attributes, off, ext);
}

// The one slide's element lines.
std::string elements(const Translated& t) {
  constexpr std::string_view kTail = "</section>\n</body>\n</html>";
  const std::string head = std::string(kDeckHead) + "<section>\n";
  if (!t.source.starts_with(head) || !t.source.ends_with(kTail)) {
    ADD_FAILURE() << t.source;
    return t.source;
  }
  return t.source.substr(head.size(), t.source.size() - head.size() - kTail.size());
}

constexpr std::string_view kWholeSlide = "left: 0px; top: 0px; width: 960px; height: 540px";

TEST(Pptx, Shapes) {
  const std::string whole = xfrm(R"(x="0" y="0")", R"(cx="12192000" cy="6858000")");
  struct Case {
    std::string_view name;
    std::string shape;
    std::string size = R"(<p:sldSz cx="12192000" cy="6858000"/>)";
    std::string line;
    std::vector<std::string> warnings = {};
  };
  const Case kCases[] = {
      {.name = "no slide size",
       .shape = sp(xfrm(R"(x="6096000" y="3429000")", R"(cx="1219200" cy="685800")")),
       .size = "",
       .line = R"(<div data-role="text" style="left: 480px; top: 270px; width: 96px; height: )"
               R"(54px"><p>x</p></div>)"},
      {.name = "4:3 slide stretched to the canvas",
       .shape = sp(xfrm(R"(x="4572000" y="3429000")", R"(cx="9144000" cy="6858000")")),
       .size = R"(<p:sldSz cx="9144000" cy="6858000" type="screen4x3"/>)",
       .line = R"(<div data-role="text" style="left: 480px; top: 270px; width: 960px; height: )"
               R"(540px"><p>x</p></div>)"},
      {.name = "a slide size of zero counts as none",
       .shape = sp(xfrm(R"(x="6096000" y="3429000")", R"(cx="1219200" cy="685800")")),
       .size = R"(<p:sldSz cx="0" cy="-5"/>)",
       .line = R"(<div data-role="text" style="left: 480px; top: 270px; width: 96px; height: )"
               R"(54px"><p>x</p></div>)"},
      {.name = "title placeholder without its own geometry",
       .shape = sp("", R"(<p:cNvSpPr/><p:nvPr><p:ph type="title"/></p:nvPr>)"),
       .line = R"(<div data-role="title" style="left: 0px; top: 0px; width: 960px; height: )"
               R"(135px"><p>x</p></div>)",
       .warnings = {"inherited slide placeholder layout"}},
      {.name = "unreadable, infinite and missing numbers",
       .shape = sp(xfrm(R"(x="abc" y="inf")", R"(cy="nan")")),
       .line = R"(<div data-role="text" style="left: 0px; top: 0px; width: 960px; height: )"
               R"(135px"><p>x</p></div>)"},
      {.name = "no size at all is one pixel",
       .shape = sp(xfrm(R"(x="-12700" y="+12700")", R"(cx="0" cy="-100")")),
       .line = R"(<div data-role="text" style="left: -1px; top: 1px; width: 1px; height: )"
               R"(1px"><p>x</p></div>)"},
      {.name = "round rectangle",
       .shape = sp(whole + R"(<a:prstGeom prst="roundRect"><a:avLst/></a:prstGeom>)",
                   R"(<p:cNvSpPr/><p:nvPr><p:ph type="ctrTitle"/></p:nvPr>)"),
       .line =
           fmt::format(R"(<div data-anchor="middle" data-role="title" style="{}"><p>x</p></div>)",
                       kWholeSlide)},
      {.name = "triangle",
       .shape = sp(whole + R"(<a:prstGeom prst="triangle"/>)",
                   R"(<p:cNvSpPr/><p:nvPr><p:ph type="subTitle" idx="1"/></p:nvPr>)"),
       .line = fmt::format(R"(<div data-role="subtitle" style="{}"><p>x</p></div>)", kWholeSlide),
       .warnings = {"slide shape geometry outside the native model"}},
      {.name = "ellipse with a solid fill as written",
       .shape = sp(whole + R"(<a:prstGeom prst="ellipse"/><a:solidFill><a:srgbClr val="FF0000"/>)"
                           R"(</a:solidFill>)",
                   R"(<p:cNvSpPr/><p:nvPr><p:ph idx="1"/></p:nvPr>)"),
       .line = fmt::format(R"(<div data-anchor="middle" data-role="body" style="{}; background: )"
                           R"(#FF0000; border-radius: 50%"><p>x</p></div>)",
                           kWholeSlide)},
      // LibreOffice marks its text frames so: the text box wins over the preset.
      {.name = "text box with a rectangle preset",
       .shape = sp(whole + R"(<a:prstGeom prst="rect"/><a:solidFill><a:schemeClr val="accent1"/>)"
                           R"(</a:solidFill>)",
                   R"(<p:cNvSpPr txBox="1"/><p:nvPr><p:ph type="body"/></p:nvPr>)"),
       .line = fmt::format(R"(<div data-role="body" style="{}"><p>x</p></div>)", kWholeSlide)},
      {.name = "other placeholder types and no text",
       .shape = sp(whole + R"(<a:prstGeom prst="rect"/>)",
                   R"(<p:cNvSpPr txBox="true"/><p:nvPr><p:ph type="sldNum"/></p:nvPr>)", ""),
       .line = fmt::format(R"(<div data-anchor="middle" data-role="text" style="{}"></div>)",
                           kWholeSlide)},
      {.name = "custom geometry",
       .shape = sp(whole + "<a:custGeom/>"),
       .line = fmt::format(R"(<div data-role="text" style="{}"><p>x</p></div>)", kWholeSlide),
       .warnings = {"custGeom content was not imported; the original file is unchanged."}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto t = pptx_source(Presentation{.slides = {c.shape}, .size = c.size}.package());
    ASSERT_TRUE(t.ok()) << t.error();
    EXPECT_EQ(elements(*t), c.line + "\n");
    EXPECT_EQ(t->warnings, c.warnings);
  }
}

TEST(Pptx, Runs) {
  struct Case {
    std::string_view name;
    std::string_view runs;
    std::string_view html;
  };
  const Case kCases[] = {
      {"sizes",
       R"(<a:r><a:rPr sz="2400"/><a:t>a</a:t></a:r><a:r><a:rPr sz="300"/><a:t>b</a:t>)"
       R"(</a:r><a:r><a:rPr sz="50000"/><a:t>c</a:t></a:r><a:r><a:rPr sz="-1"/>)"
       R"(<a:t>d</a:t></a:r>)",
       R"(<span style="font-size: 24px">a</span><span style="font-size: 6px">b</span>)"
       R"(<span style="font-size: 200px">c</span>d)"},
      {"bold and italic only as 1",
       R"(<a:r><a:rPr b="true" i="true"/><a:t>a</a:t></a:r><a:r><a:rPr b="1" i="1"/>)"
       R"(<a:t>b</a:t></a:r>)",
       "a<b><i>b</i></b>"},
      {"colour",
       R"(<a:r><a:rPr><a:solidFill><a:srgbClr val="00FF00"/></a:solidFill></a:rPr>)"
       R"(<a:t>a</a:t></a:r>)",
       R"(<span style="color: #00ff00">a</span>)"},
      {"fields, breaks and properties",
       R"(<a:pPr algn="ctr"/><a:r><a:t>a</a:t></a:r><a:br/>)"
       R"(<a:fld type="slidenum"><a:t>7</a:t></a:fld>)"
       R"(<a:r><a:t>b</a:t><a:t>c</a:t></a:r>)",
       "ab"},
      {"escapes", R"(<a:r><a:t>&lt;a&gt; &amp; "b"</a:t></a:r>)", "&lt;a&gt; &amp; &quot;b&quot;"},
      {"no runs", "", "<br>"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string shape = sp(xfrm(R"(x="0" y="0")", R"(cx="12192000" cy="6858000")"), "",
                                 fmt::format("<a:p>{}</a:p>", c.runs));
    auto t = pptx_source(Presentation{.slides = {shape}}.package());
    ASSERT_TRUE(t.ok()) << t.error();
    EXPECT_EQ(elements(*t), fmt::format(R"(<div data-role="text" style="{}"><p>{}</p></div>)",
                                        kWholeSlide, c.html) +
                                "\n");
  }
}

TEST(Pptx, SlidesAndWarnings) {
  const std::string whole = xfrm(R"(x="0" y="0")", R"(cx="12192000" cy="6858000")");
  const std::string picture =
      R"(<p:pic><p:nvPicPr/><p:blipFill><a:blip r:embed="rId9"/></p:blipFill></p:pic>)";
  // Pictures on two slides, a rotated shape, a triangle and a flipped group inside a group.
  const Presentation presentation{
      .slides = {
          picture + sp(xfrm(R"(x="0" y="0")", R"(cx="1" cy="1")", R"( rot="5400000")")),
          picture + sp(whole + R"(<a:prstGeom prst="triangle"/>)"),
          "<p:grpSp><p:grpSpPr>" + xfrm(R"(x="0" y="0")", R"(cx="1" cy="1")", R"( flipH="true")") +
              "</p:grpSpPr>" + sp(whole) + sp(whole) + "</p:grpSp>",
      }};
  auto t = pptx_source(presentation.package());
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(t->warnings, (std::vector<std::string>{
                             "blipFill content was not imported; the original file is unchanged.",
                             "grpSp content was not imported; the original file is unchanged.",
                             "pic content was not imported; the original file is unchanged.",
                             "rotated or flipped slide shapes",
                             "slide shape geometry outside the native model",
                         }));
  // Three sections in slide order; the group's two shapes in the group's own coordinates.
  const std::string element =
      fmt::format(R"(<div data-role="text" style="{}"><p>x</p></div>)", kWholeSlide) + "\n";
  EXPECT_EQ(t->source,
            std::string(kDeckHead) + "<section>\n" +
                R"(<div data-role="text" style="left: 0px; top: 0px; width: 1px; height: 1px">)"
                "<p>x</p></div>\n</section>\n<section>\n" +
                fmt::format(R"(<div data-role="text" style="{}"><p>x</p></div>)", kWholeSlide) +
                "\n</section>\n<section>\n" + element + element + "</section>\n</body>\n</html>");

  // A rotation of exactly "0" and flips of "0" and "false" are no rotation.
  auto plain = pptx_source(Presentation{.slides = {sp(xfrm(R"(x="0" y="0")", R"(cx="1" cy="1")",
                                                           R"( rot="0" flipH="0" flipV="false")"))}}
                               .package());
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(plain->warnings, std::vector<std::string>{});

  // No slides: a deck without sections.
  auto empty = pptx_source(Presentation{}.package());
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(empty->source, std::string(kDeckHead) + "</body>\n</html>");
}

// Shapes, paragraphs and runs never nest in a valid file. Where they do, only the outermost one
// counts, with everything inside it, so that a deep nest costs time in proportion to its size.
TEST(Pptx, NestedShapes) {
  constexpr int kDepth = 20'000;
  std::string nest;
  for (int i = 0; i < kDepth; ++i) nest += "<p:sp><p:txBody><a:p><a:r><a:t>x</a:t></a:r></a:p>";
  nest += "<a:p><a:r><a:r><a:t>y</a:t></a:r><a:t>z</a:t></a:r></a:p>";
  for (int i = 0; i < kDepth; ++i) nest += "</p:txBody></p:sp>";
  auto t = pptx_source(Presentation{.slides = {nest}}.package());
  ASSERT_TRUE(t.ok()) << t.error();
  const std::string line = elements(*t);
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  std::string paragraphs;
  for (int i = 0; i < kDepth; ++i) paragraphs += "<p>x</p>";
  EXPECT_EQ(line, R"(<div data-role="text" style="left: 0px; top: 0px; width: 960px; height: )"
                  R"(135px">)" +
                      paragraphs + "<p>y</p></div>\n");
  EXPECT_EQ(t->warnings, std::vector<std::string>{"inherited slide placeholder layout"});
}

TEST(Pptx, Failures) {
  struct Case {
    std::string_view name;
    Presentation presentation;
    std::string_view error;  // the start of the chain
  };
  Presentation bad_slide{.slides = {"<p:sp>"}};
  const Case kCases[] = {
      {"slide without r:id",
       {.slides = {sp("")}, .ids = R"(<p:sldId id="256"/>)"},
       "slide has no relationship"},
      {"slide id not among the relationships",
       {.slides = {sp("")}, .ids = R"(<p:sldId id="256" r:id="rId7"/>)"},
       "slide relationship is missing"},
      {"malformed slide", bad_slide, "invalid Office XML: "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto t = pptx_source(c.presentation.package());
    ASSERT_FALSE(t.ok());
    EXPECT_TRUE(t.error().chain().starts_with(c.error)) << t.error().chain();
  }
  // Required parts.
  std::vector<Entry> entries = Presentation{.slides = {sp("")}}.entries();
  for (std::string_view missing :
       {"ppt/slides/slide1.xml", "ppt/presentation.xml", "ppt/_rels/presentation.xml.rels"}) {
    SCOPED_TRACE(missing);
    std::vector<Entry> kept;
    for (const Entry& e : entries) {
      if (e.name != missing) kept.push_back(e);
    }
    auto package = Package::open(zip_fixture::archive(kept));
    ASSERT_TRUE(package.ok());
    auto t = pptx_source(*package);
    ASSERT_FALSE(t.ok());
    EXPECT_TRUE(t.error().chain().starts_with(fmt::format("missing Office part {}: ", missing)))
        << t.error().chain();
  }
}

// Through the dispatch from a file: the deck is loaded and the metadata warning comes last.
TEST(Pptx, Imports) {
  libreoffice::Scratch scratch;
  const std::string title_shape =
      sp(xfrm(R"(x="609600" y="342900")", R"(cx="6096000" cy="1714500")") +
             R"(<a:prstGeom prst="rect"/>)",
         R"(<p:cNvSpPr/><p:nvPr><p:ph type="title"/></p:nvPr>)",
         R"(<a:p><a:r><a:rPr b="1"/><a:t>Hello</a:t></a:r></a:p><a:p><a:r><a:t>two</a:t>)"
         R"(</a:r></a:p>)");
  Presentation presentation{
      .slides = {title_shape, sp("<a:custGeom/>")},
      .extra = {{.name = "docProps/core.xml",
                 .data = "<cp:coreProperties xmlns:cp=\"urn:cp\" xmlns:dc=\"urn:dc\">"
                         "<dc:title>Talk</dc:title></cp:coreProperties>"}}};
  const std::filesystem::path path = scratch.path() / "talk.PPTX";
  {
    const quom::Bytes bytes = zip_fixture::archive(presentation.entries());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  auto imported = import(path.string());
  ASSERT_TRUE(imported.ok()) << imported.error();
  EXPECT_EQ(imported->warnings,
            (std::vector<std::string>{
                "custGeom content was not imported; the original file is unchanged.",
                "inherited slide placeholder layout", std::string(kMetadataWarning)}));
  ASSERT_EQ(imported->document.kind(), engine::Kind::Slides);
  const auto deck = engine::deck::read(imported->document.slides());
  ASSERT_EQ(deck.size(), 2u);
  ASSERT_EQ(deck[0].elements.size(), 1u);
  EXPECT_EQ(deck[0].elements[0].frame, (engine::deck::Frame{48, 27, 528, 162}));
  EXPECT_EQ(deck[0].elements[0].attributes.at("data-role"), "title");
  EXPECT_EQ(deck[0].elements[0].attributes.at("data-anchor"), "middle");
  EXPECT_EQ(deck[0].elements[0].text.to_string(), "<p><b>Hello</b></p><p>two</p>");
  ASSERT_EQ(deck[1].elements.size(), 1u);
  EXPECT_EQ(deck[1].elements[0].frame, (engine::deck::Frame{0, 0, 960, 135}));
}

}  // namespace pptx_test_local
}  // namespace
}  // namespace tessavant::formats::read
