// The DOCX reader over small hand-made packages: the source it builds, its warnings, its errors,
// the loaded document, and nesting and expansion that must stay bounded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "engine/bounds.h"
#include "engine/flow.h"
#include "engine/roots.h"
#include "formats/docx.h"
#include "formats/docx_parts.h"
#include "formats/testing/zip_fixture.h"
#include "formats/tests/libreoffice.h"
#include "formats/tests/measured_source.h"

namespace tessavant::formats {
namespace {
namespace docx_test_local {

using zip_fixture::archive;
using zip_fixture::Entry;

constexpr std::string_view kNamespaces =
    R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";

std::string document_xml(std::string_view body) {
  return fmt::format(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                     "\n<w:document {}><w:body>{}</w:body></w:document>",
                     kNamespaces, body);
}
std::string styles_xml(std::string_view styles) {
  return fmt::format("<w:styles {}>{}</w:styles>", kNamespaces, styles);
}
std::string numbering_xml(std::string_view numbering) {
  return fmt::format("<w:numbering {}>{}</w:numbering>", kNamespaces, numbering);
}
std::string rels_xml(std::string_view relationships) {
  return fmt::format(
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">{})"
      "</Relationships>",
      relationships);
}

// A package of the document part and whichever optional parts are given.
struct Parts {
  std::optional<std::string> document;
  std::optional<std::string> styles = {};
  std::optional<std::string> numbering = {};
  std::optional<std::string> rels = {};
};

quom::Bytes package_bytes(const Parts& parts) {
  std::vector<Entry> entries = {{.name = "[Content_Types].xml", .data = "<Types/>"}};
  const std::pair<std::string_view, const std::optional<std::string>*> kNames[] = {
      {"word/document.xml", &parts.document},
      {"word/styles.xml", &parts.styles},
      {"word/numbering.xml", &parts.numbering},
      {"word/_rels/document.xml.rels", &parts.rels},
  };
  for (const auto& [name, data] : kNames) {
    if (*data) entries.push_back({.name = std::string(name), .data = **data});
  }
  return archive(entries);
}

Package open(const Parts& parts) {
  auto package = Package::open(package_bytes(parts));
  if (!package.ok()) ADD_FAILURE() << package.error();
  return std::move(package).value();
}

// Measuring the source gives what writing it gives.
void expect_measured_as_written(const Package& package) {
  measured_source::expect_as_written(read::docx_source(package), read::docx_measure(package));
}

std::string source_of(const Parts& parts) {
  auto built = read::docx_source(open(parts));
  if (!built.ok()) return "error: " + built.error().chain();
  return built->source;
}

std::string warning(std::string_view name) {
  return fmt::format("{} content was not imported; the original file is unchanged.", name);
}

// A based-on chain s0 -> s1 -> ... -> s39: s33 sets italic, s32 underline, s0 the size, so the
// italic lies one step beyond what s0 folds in; "loop" is based on itself.
std::string chain_styles() {
  std::string out;
  for (int i = 0; i < 40; ++i) {
    const std::string_view properties = i == 33   ? "<w:i/>"
                                        : i == 32 ? "<w:u/>"
                                        : i == 0  ? R"(<w:sz w:val="24"/>)"
                                                  : "";
    out += fmt::format(R"(<w:style w:type="paragraph" w:styleId="s{}">)", i);
    if (i < 39) out += fmt::format(R"(<w:basedOn w:val="s{}"/>)", i + 1);
    out += fmt::format("<w:rPr>{}</w:rPr></w:style>", properties);
  }
  out += R"(<w:style w:styleId="loop"><w:basedOn w:val="loop"/><w:rPr><w:b/></w:rPr></w:style>)";
  return out;
}

// Styles for the run cases: a bold paragraph style whose base sets the serif family, a
// character style with a colour, and a style without an id, which is never found.
constexpr std::string_view kRunStyles =
    R"(<w:style w:styleId="Base"><w:rPr><w:rFonts w:ascii="Times New Roman"/></w:rPr></w:style>)"
    R"(<w:style w:styleId="Strong"><w:basedOn w:val="Base"/><w:rPr><w:b/><w:sz w:val="21"/>)"
    R"(</w:rPr></w:style>)"
    R"(<w:style w:type="character" w:styleId="Red"><w:rPr><w:color w:val="FF0000"/><w:u/>)"
    R"(</w:rPr></w:style>)"
    R"(<w:style><w:rPr><w:i/></w:rPr></w:style>)"
    R"(<w:style w:styleId="Normal"><w:rPr><w:sz w:val="22"/></w:rPr></w:style>)";

// List 7 uses abstract list 5, bulleted at levels 0 and 2 and numbered at level 1; list 8 names
// an abstract list that does not exist.
constexpr std::string_view kNumbering =
    R"(<w:abstractNum w:abstractNumId="5">)"
    R"(<w:lvl w:ilvl="0"><w:numFmt w:val="bullet"/></w:lvl>)"
    R"(<w:lvl w:ilvl="1"><w:numFmt w:val="decimal"/></w:lvl>)"
    R"(<w:lvl w:ilvl="2"><w:numFmt w:val="bullet"/></w:lvl>)"
    R"(</w:abstractNum>)"
    R"(<w:num w:numId="7"><w:abstractNumId w:val="5"/></w:num>)"
    R"(<w:num w:numId="8"><w:abstractNumId w:val="6"/></w:num>)";

std::string listed(std::string_view level, std::string_view num_id, std::string_view text) {
  return fmt::format(
      R"(<w:p><w:pPr><w:numPr><w:ilvl w:val="{}"/><w:numId w:val="{}"/></w:numPr></w:pPr>)"
      "<w:r><w:t>{}</w:t></w:r></w:p>",
      level, num_id, text);
}
std::string styled(std::string_view id, std::string_view text) {
  return fmt::format(R"(<w:p><w:pPr><w:pStyle w:val="{}"/></w:pPr><w:r><w:t>{}</w:t></w:r></w:p>)",
                     id, text);
}
std::string indented(std::string_view left) {
  return fmt::format(R"(<w:p><w:pPr><w:ind w:left="{}" w:hanging="0"/></w:pPr></w:p>)", left);
}

struct Case {
  std::string_view name;
  Parts parts;
  std::string_view source;  // between "<document>\n" and "</document>"
  std::vector<std::string> warnings = {};
};

TEST(Docx, SourcesOfSmallPackages) {
  const Case kCases[] = {
      {"empty body", {document_xml("")}, "<p/>"},
      {"empty body without a body element",
       {R"(<?xml version="1.0"?><w:document xmlns:w="urn:w"/>)"},
       "<p/>"},
      {"style ids",
       {document_xml(styled("Heading2", "a") + styled("heading7", "b") + styled("Heading", "c") +
                     styled("TITLE", "d") + styled("heading0", "e") + styled("Heading+1", "f") +
                     styled("Heading256", "g") + styled("Heading1x", "h"))},
       R"(<p style="h2"><span>a</span></p><p style="h3"><span>b</span></p>)"
       R"(<p><span>c</span></p><p style="title"><span>d</span></p>)"
       R"(<p style="h1"><span>e</span></p><p style="h1"><span>f</span></p>)"
       R"(<p><span>g</span></p><p><span>h</span></p>)"},
      {"a based-on chain is cut after 33 styles and a loop ends",
       {document_xml(styled("s0", "deep") + styled("s1", "one down") + styled("loop", "loop")),
        styles_xml(chain_styles())},
       R"(<p><span size="12" underline="true">deep</span></p>)"
       R"(<p><span italic="true" underline="true">one down</span></p>)"
       R"(<p><span bold="true">loop</span></p>)"},
      {"lists through the numbering part",
       {document_xml(listed("2", "7", "b2") + listed("0", "7", "b0") + listed("1", "7", "n1") +
                     listed("0", "0", "zero") + listed("0", "8", "no abstract") +
                     listed("12", "7", "deep") + listed("x", "7", "odd level") +
                     R"(<w:p><w:pPr><w:numPr><w:numId w:val="7"/></w:numPr>)"
                     R"(<w:ind w:left="720"/></w:pPr></w:p>)"),
        std::nullopt, numbering_xml(kNumbering)},
       R"(<p list="bullet" indent="2"><span>b2</span></p><p list="bullet"><span>b0</span></p>)"
       R"(<p list="number" indent="1"><span>n1</span></p><p list="number"><span>zero</span></p>)"
       R"(<p list="number"><span>no abstract</span></p>)"
       R"(<p list="number" indent="8"><span>deep</span></p>)"
       R"(<p list="number"><span>odd level</span></p><p list="bullet"></p>)"},
      {"every list is numbered without a numbering part",
       {document_xml(listed("2", "7", "b2"))},
       R"(<p list="number" indent="2"><span>b2</span></p>)"},
      {"indents from the left margin",
       {document_xml(indented("720") + indented("5000") + indented("100") + indented("0") +
                     indented("+1080") + indented("-720") + indented("7.5") +
                     indented("99999999999999999999"))},
       R"(<p indent="2"></p><p indent="8"></p><p></p><p></p><p indent="3"></p><p></p><p></p>)"
       R"(<p></p>)"},
      {"attributes in the order style, align, list, indent",
       {document_xml(R"(<w:p><w:pPr><w:pStyle w:val="Heading1"/><w:numPr><w:ilvl w:val="1"/>)"
                     R"(<w:numId w:val="3"/></w:numPr><w:jc w:val="center"/></w:pPr></w:p>)"
                     R"(<w:p><w:pPr><w:jc w:val="both"/><w:ind w:left="360"/></w:pPr></w:p>)"
                     R"(<w:p><w:pPr><w:jc w:val="right"/></w:pPr></w:p>)"
                     R"(<w:p><w:pPr><w:jc w:val="left"/></w:pPr></w:p>)")},
       R"(<p style="h1" align="center" list="number" indent="1"></p>)"
       R"(<p align="justify" indent="1"></p><p align="end"></p><p></p>)"},
      {"tables give their cell paragraphs in reading order and one warning",
       {document_xml(
           "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>A</w:t></w:r></w:p></w:tc>"
           "<w:tc><w:p><w:r><w:t>B</w:t></w:r></w:p></w:tc></w:tr>"
           "<w:tr><w:tc><w:p><w:r><w:t>C</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
           "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>D</w:t></w:r></w:p></w:tc></w:tr></w:tbl>")},
       "<p><span>A</span></p><p><span>B</span></p><p><span>C</span></p><p><span>D</span></p>",
       {warning("tbl")}},
      {"links through the relationships part",
       {document_xml(R"(<w:p><w:hyperlink r:id="rId4"><w:r><w:t>found</w:t></w:r></w:hyperlink>)"
                     R"(<w:hyperlink r:id="rId9"><w:r><w:t>missing</w:t></w:r></w:hyperlink>)"
                     R"(<w:hyperlink w:anchor="here"><w:r><w:t>anchor</w:t></w:r></w:hyperlink>)"
                     R"(</w:p>)"),
        std::nullopt, std::nullopt,
        rels_xml(
            R"(<Relationship Id="rId4" Type="hyperlink" Target="https://a.example/?x=1&amp;y"/>)"
            R"(<Relationship Id="rId4" Target="https://second.example/"/>)")},
       R"(<p><span link="https://a.example/?x=1&amp;y">found</span><span>missing</span>)"
       R"(<span>anchor</span></p>)"},
      {"no links without a relationships part",
       {document_xml(R"(<w:p><w:hyperlink r:id="rId4"><w:r><w:t>text</w:t></w:r></w:hyperlink>)"
                     R"(</w:p>)")},
       "<p><span>text</span></p>"},
      {"runs in insertions and content controls, deleted text and field codes",
       {document_xml(
           "<w:p><w:ins><w:r><w:t>kept</w:t></w:r></w:ins><w:del><w:r><w:delText>gone"
           "</w:delText></w:r></w:del><w:sdt><w:sdtContent><w:r><w:t>control</w:t></w:r>"
           R"(</w:sdtContent></w:sdt><w:r><w:fldChar w:fldCharType="begin"/></w:r>)"
           R"(<w:r><w:instrText> PAGE </w:instrText></w:r><w:r><w:t>7</w:t></w:r>)"
           R"(<w:r><w:t xml:space="preserve">a </w:t><w:tab/><w:t>b</w:t><w:br/><w:t>c</w:t>)"
           "<w:cr/><w:sym/></w:r></w:p>")},
       "<p><span>kept</span><span></span><span>control</span><span></span><span></span>"
       "<span>7</span><span>a \tb\xe2\x80\xa8"
       "c\xe2\x80\xa8</span></p>",
       {warning("ins"), warning("del"), warning("sdt"), warning("fldChar")}},
      {"run properties over the paragraph and character styles",
       {document_xml(
            R"(<w:p><w:pPr><w:pStyle w:val="Strong"/></w:pPr>)"
            R"(<w:r><w:t>strong</w:t></w:r>)"
            R"(<w:r><w:rPr><w:rStyle w:val="Red"/><w:b w:val="0"/></w:rPr><w:t>red</w:t></w:r>)"
            R"(<w:r><w:rPr><w:color w:val="FF8800"/><w:rFonts w:ascii="Courier New"/>)"
            R"(<w:strike/></w:rPr><w:t>orange</w:t></w:r>)"
            R"(<w:r><w:rPr><w:rStyle w:val="Unknown"/><w:color w:val="auto"/></w:rPr>)"
            R"(<w:t>plain</w:t></w:r></w:p><w:p><w:r><w:t>normal</w:t></w:r></w:p>)"),
        styles_xml(kRunStyles)},
       R"(<p><span bold="true" family="serif" size="10">strong</span>)"
       R"(<span color="#ff0000" family="serif" size="10" underline="true">red</span>)"
       R"(<span bold="true" color="#ff8800" family="mono" size="10" strike="true">orange</span>)"
       R"(<span bold="true" family="serif" size="10">plain</span></p>)"
       R"(<p><span size="11">normal</span></p>)"},
      {"a paragraph in a text box is its own, after the one around it",
       {document_xml("<w:p><w:r><w:t>outer</w:t><w:drawing><w:txbxContent>"
                     "<w:p><w:r><w:t>inner</w:t></w:r></w:p><w:p><w:t>loose</w:t></w:p>"
                     "</w:txbxContent></w:drawing><w:t> again</w:t></w:r>"
                     "<w:r><w:t>next</w:t></w:r></w:p>")},
       "<p><span>outer again</span><span>next</span></p><p><span>inner</span></p><p></p>",
       {warning("drawing")}},
      {"text is escaped",
       {document_xml(R"(<w:p><w:r><w:t>a &lt; b &amp; "c" &gt; d&#13;</w:t></w:r></w:p>)")},
       "<p><span>a &lt; b &amp; &quot;c&quot; &gt; d&#13;</span></p>"},
      {"malformed optional parts count as absent",
       {document_xml(styled("Strong", "x") + listed("0", "7", "y") +
                     R"(<w:p><w:hyperlink r:id="rId4"><w:r><w:t>z</w:t></w:r></w:hyperlink>)"
                     R"(</w:p>)"),
        "<w:styles><w:style w:styleId=\"Strong\">", "<!DOCTYPE x><w:numbering/>", "not xml"},
       R"(<p><span>x</span></p><p list="number"><span>y</span></p><p><span>z</span></p>)"},
      {"warnings in list order, once each",
       {document_xml("<w:p><w:r><w:fldChar/><w:pict/><w:object/></w:r><w:r><w:footnoteReference/>"
                     "<w:endnoteReference/><w:commentReference/><w:drawing/></w:r></w:p>"
                     "<w:altChunk/><w:p><w:r><w:object/></w:r></w:p><w:sectPr>"
                     "<w:headerReference/><w:footerReference/></w:sectPr>")},
       "<p><span></span><span></span></p><p><span></span></p>",
       {warning("drawing"), warning("object"), warning("footnoteReference"),
        warning("endnoteReference"), warning("headerReference"), warning("footerReference"),
        warning("commentReference"), warning("altChunk"), warning("pict"), warning("fldChar")}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto built = read::docx_source(open(c.parts));
    ASSERT_TRUE(built.ok()) << built.error();
    EXPECT_EQ(built->source, fmt::format("<document>\n{}</document>", c.source));
    EXPECT_EQ(built->warnings, c.warnings);
    expect_measured_as_written(open(c.parts));
  }
}

TEST(Docx, ResolveCutsChainsAboveDepth32) {
  auto styles_doc = read::parse(styles_xml(chain_styles()));
  ASSERT_TRUE(styles_doc.ok());
  const read::DocxStyles styles(*styles_doc);
  // s0 folds in s0..s32: underline from s32, not the italic of s33.
  EXPECT_EQ(styles.resolve("s0").values(),
            (read::Style::Map{{"size", "12"}, {"underline", "true"}}));
  EXPECT_EQ(styles.resolve("s6").values(),
            (read::Style::Map{{"italic", "true"}, {"underline", "true"}}));
  // Met deeper in a chain, a style folds in fewer: at depth 32 only itself, above it nothing.
  EXPECT_EQ(styles.resolve("s32", 32).values(), (read::Style::Map{{"underline", "true"}}));
  EXPECT_EQ(styles.resolve("s31", 32).values(), read::Style::Map{});
  EXPECT_EQ(styles.resolve("s0", 33).values(), read::Style::Map{});
  EXPECT_EQ(styles.resolve("nothing").values(), read::Style::Map{});
  EXPECT_EQ(*styles.find("s0"), styles.resolve("s0"));
  EXPECT_EQ(styles.find("nothing"), nullptr);
}

TEST(Docx, FailuresOfTheDocumentPart) {
  auto missing = read::docx_source(open({std::nullopt, styles_xml("")}));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "missing Office part word/document.xml");
  EXPECT_NE(missing.error().chain(), missing.error().message());  // the ZIP reader's cause
  expect_measured_as_written(open({std::nullopt, styles_xml("")}));

  for (std::string_view bad : {"<w:document><w:body>", "<!DOCTYPE d><w:document/>", ""}) {
    SCOPED_TRACE(bad);
    auto invalid = read::docx_source(open({std::string(bad)}));
    ASSERT_FALSE(invalid.ok());
    EXPECT_EQ(invalid.error().message(), "invalid Office XML");
    EXPECT_NE(invalid.error().chain(), "invalid Office XML");
    expect_measured_as_written(open({std::string(bad)}));
  }
}

TEST(Docx, LoadsIntoATextDocument) {
  auto imported = read::docx(
      open({document_xml(
                styled("Heading1", "Intro") + listed("1", "7", "item") +
                R"(<w:p><w:pPr><w:jc w:val="center"/></w:pPr><w:r><w:rPr><w:b/></w:rPr>)"
                R"(<w:t>bold</w:t></w:r><w:r><w:t xml:space="preserve"> plain</w:t></w:r></w:p>)"
                "<w:tbl><w:tr><w:tc><w:p/></w:tc></w:tr></w:tbl>"),
            std::nullopt, numbering_xml(kNumbering)}));
  ASSERT_TRUE(imported.ok()) << imported.error();
  EXPECT_EQ(imported->warnings, std::vector<std::string>{warning("tbl")});
  const auto paragraphs =
      engine::flow::paragraphs(engine::root_text(imported->document.doc(), "body"));
  ASSERT_EQ(paragraphs.size(), 4u);
  EXPECT_EQ(paragraphs[0].text, "Intro");
  EXPECT_EQ(paragraphs[0].block.style, engine::flow::Style::kH1);
  EXPECT_EQ(paragraphs[1].text, "item");
  EXPECT_EQ(paragraphs[1].block.list, engine::flow::List::kNumber);
  EXPECT_EQ(paragraphs[1].block.indent, 1);
  EXPECT_EQ(paragraphs[2].text, "bold plain");
  EXPECT_EQ(paragraphs[2].block.align, engine::flow::Align::kCenter);
  ASSERT_FALSE(paragraphs[2].spans.empty());
  EXPECT_TRUE(paragraphs[2].spans[0].marks.bold);
  EXPECT_EQ(paragraphs[2].spans[0].range, (engine::flow::ByteRange{0, 4}));
  EXPECT_EQ(paragraphs[3].text, "");
}

TEST(Docx, ASourceTheEngineRefusesIsAnUnsupportedImport) {
  // Colours are not checked when read; the engine's loader takes only hexadecimal ones.
  auto imported = read::docx(open({document_xml(
      R"(<w:p><w:r><w:rPr><w:color w:val="zzzzzz"/></w:rPr><w:t>x</w:t></w:r></w:p>)")}));
  ASSERT_FALSE(imported.ok());
  ASSERT_NE(imported.error().unsupported(), nullptr);
  EXPECT_EQ(imported.error().unsupported()->reasons,
            std::vector<std::string>{
                "content outside the native model: line 2: color=\"#zzzzzz\" is not a value "
                "<span> takes"});
}

TEST(Docx, ImportDispatchesDocxFiles) {
  libreoffice::Scratch scratch;
  const std::filesystem::path path = scratch.path() / "Report.DOCX";
  const quom::Bytes bytes = package_bytes({document_xml(styled("Title", "Report"))});
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  auto imported = import(path.string());
  ASSERT_TRUE(imported.ok()) << imported.error();
  EXPECT_TRUE(imported->warnings.empty());
  const auto paragraphs =
      engine::flow::paragraphs(engine::root_text(imported->document.doc(), "body"));
  ASSERT_EQ(paragraphs.size(), 1u);
  EXPECT_EQ(paragraphs[0].text, "Report");
  EXPECT_EQ(paragraphs[0].block.style, engine::flow::Style::kTitle);
}

TEST(Docx, NestingAMillionDeepCostsNoStack) {
  constexpr int kDepth = 1'000'000;
  std::string body = "<w:p><w:r>";
  for (int i = 0; i < kDepth; ++i) body += "<w:x>";
  body += "<w:t>deep</w:t>";
  for (int i = 0; i < kDepth; ++i) body += "</w:x>";
  body += "</w:r></w:p>";
  EXPECT_EQ(source_of({document_xml(body)}), "<document>\n<p><span>deep</span></p></document>");

  // Paragraphs in runs in paragraphs, each level's own text.
  constexpr int kLevels = kDepth / 2;
  body.clear();
  for (int i = 0; i < kLevels; ++i) body += fmt::format("<w:p><w:r><w:t>{}</w:t>", i);
  for (int i = 0; i < kLevels; ++i) body += "</w:r></w:p>";
  std::string expected = "<document>\n";
  for (int i = 0; i < kLevels; ++i) expected += fmt::format("<p><span>{}</span></p>", i);
  expected += "</document>";
  EXPECT_TRUE(source_of({document_xml(body)}) == expected);
}

// The refusal of a source past a bound, as the loader gives it.
std::string refused(std::string_view why) {
  return fmt::format(
      "error: Tessavant cannot import this file safely (content outside the native model: {}). "
      "The original file is unchanged.",
      why);
}

TEST(Docx, ASourceGrowingPastTheNativeFileBoundIsRefused) {
  // Every run repeats its hyperlink's target: 51 runs under a 1 MB target.
  const std::string target(1024 * 1024, 'a');
  std::string runs;
  for (int i = 0; i < 51; ++i) runs += "<w:r/>";
  const Parts parts = {
      document_xml(fmt::format(R"(<w:p><w:hyperlink r:id="big">{}</w:hyperlink></w:p>)", runs)),
      std::nullopt, std::nullopt,
      rels_xml(fmt::format(R"(<Relationship Id="big" Target="{}"/>)", target))};
  EXPECT_EQ(source_of(parts), refused("the native file would be larger than 50 MB"));
}

TEST(Docx, ParagraphsPastTheLoadersBoundAreRefused) {
  std::string body;
  for (uint64_t i = 0; i < engine::bounds::kParagraphs; ++i) body += "<w:p/>";
  EXPECT_TRUE(source_of({document_xml(body)}).starts_with("<document>\n<p></p>"));
  EXPECT_EQ(source_of({document_xml(body + "<w:p/>")}),
            refused("document exceeds 500,000 paragraphs"));
}

}  // namespace docx_test_local
}  // namespace
}  // namespace tessavant::formats
