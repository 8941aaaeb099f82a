#include "formats/write_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/odf_package.h"
#include "formats/package.h"
#include "formats/read.h"
#include "formats/tests/text_doc.h"

namespace tessavant::formats {
namespace {
namespace write_text_test_local {

namespace flow = engine::flow;
using text_doc::Mark;
using text_doc::TextDoc;

// The parts of a package as the package reader lists and reads them.
struct Parts {
  std::vector<std::string> names;
  std::vector<std::string> texts;

  const std::string& operator[](std::string_view name) const {
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return texts[i];
    }
    ADD_FAILURE() << "no part " << name;
    static const std::string none;
    return none;
  }
};

Parts unpacked(const quom::Result<quom::Bytes, Error>& bytes) {
  if (!bytes.ok()) {
    ADD_FAILURE() << bytes.error();
    return {};
  }
  auto package = Package::open(*bytes);
  if (!package.ok()) {
    ADD_FAILURE() << package.error();
    return {};
  }
  Parts parts{.names = package->names(), .texts = {}};
  for (const std::string& name : parts.names) {
    auto text = package->text(name);
    EXPECT_TRUE(text.ok()) << name << ": " << text.error();
    parts.texts.push_back(text.ok() ? *text : "");
  }
  return parts;
}

// The text between the first `open` and the `close` after it.
std::string between(const std::string& text, std::string_view open, std::string_view close) {
  const size_t start = text.find(open);
  if (start == std::string::npos) return "(no " + std::string(open) + ")";
  const size_t end = text.find(close, start + open.size());
  if (end == std::string::npos) return "(no " + std::string(close) + ")";
  return text.substr(start + open.size(), end - start - open.size());
}

TEST(WriteText, EveryXmlPartParsesWithoutDeclaration) {
  TextDoc doc = text_doc::rich();
  for (const Parts& parts : {unpacked(write::docx(doc.body)), unpacked(write::odt(doc.body))}) {
    ASSERT_FALSE(parts.names.empty());
    for (size_t i = 0; i < parts.names.size(); ++i) {
      if (parts.names[i] == "mimetype") continue;
      SCOPED_TRACE(parts.names[i]);
      EXPECT_EQ(parts.texts[i].rfind("<?xml", 0), std::string::npos);
      auto parsed = read::parse(parts.texts[i]);
      EXPECT_TRUE(parsed.ok()) << parsed.error();
    }
  }
}

TEST(WriteDocx, PartsInOrder) {
  const Parts parts = unpacked(write::docx(std::vector<flow::Paragraph>{}));
  EXPECT_EQ(parts.names, (std::vector<std::string>{
                             "[Content_Types].xml", "_rels/.rels", "word/_rels/document.xml.rels",
                             "word/document.xml", "word/styles.xml", "word/numbering.xml"}));
  EXPECT_EQ(
      parts["_rels/.rels"],
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/)"
      R"(2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)");
  EXPECT_EQ(parts["word/document.xml"],
            R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
            R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
            R"(<w:body><w:sectPr><w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" )"
            R"(w:right="1440" w:bottom="1440" w:left="1440"/></w:sectPr></w:body></w:document>)");
  const std::string& numbering = parts["word/numbering.xml"];
  EXPECT_NE(numbering.find(R"(<w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="bullet"/>)"
                           "<w:lvlText w:val=\"\xe2\x80\xa2\"/><w:pPr><w:ind w:left=\"360\" "
                           R"(w:hanging="360"/></w:pPr></w:lvl>)"),
            std::string::npos);
  EXPECT_NE(numbering.find(R"(<w:lvl w:ilvl="8"><w:start w:val="1"/><w:numFmt w:val="decimal"/>)"
                           R"(<w:lvlText w:val="%9."/><w:pPr><w:ind w:left="3240" )"
                           R"(w:hanging="360"/></w:pPr></w:lvl></w:abstractNum><w:num )"
                           R"(w:numId="2"><w:abstractNumId w:val="2"/></w:num></w:numbering>)"),
            std::string::npos);
  EXPECT_NE(parts["word/styles.xml"].find(
                R"(<w:style w:type="paragraph" w:styleId="Heading3"><w:name w:val="Heading3"/>)"
                R"(<w:basedOn w:val="Normal"/><w:rPr><w:b/><w:sz w:val="26"/></w:rPr></w:style>)"
                R"(</w:styles>)"),
            std::string::npos);
}

TEST(WriteDocx, LinksShareOneRelationshipPerTarget) {
  TextDoc doc("one two three", {{0, 3, "link", "https://a.example/?x=1&y=2"},
                                {4, 7, "link", "https://b.example/"},
                                {8, 13, "link", "https://a.example/?x=1&y=2"}});
  const Parts parts = unpacked(write::docx(doc.body));
  EXPECT_EQ(
      between(parts["word/_rels/document.xml.rels"], "relationships\">", "</Relationships>"),
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/)"
      R"(relationships/styles" Target="styles.xml"/><Relationship Id="rId2" )"
      R"(Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering" )"
      R"(Target="numbering.xml"/><Relationship Id="link0" Type="http://schemas.openxmlformats.)"
      R"(org/officeDocument/2006/relationships/hyperlink" Target="https://a.example/?x=1&amp;)"
      R"(y=2" TargetMode="External"/><Relationship Id="link1" Type="http://schemas.)"
      R"(openxmlformats.org/officeDocument/2006/relationships/hyperlink" )"
      R"(Target="https://b.example/" TargetMode="External"/>)");
  const std::string body = between(parts["word/document.xml"], "<w:body>", "<w:sectPr>");
  EXPECT_EQ(body,
            R"(<w:p><w:pPr><w:pStyle w:val="Normal"/><w:jc w:val="left"/></w:pPr>)"
            R"(<w:hyperlink r:id="link0"><w:r><w:rPr></w:rPr><w:t xml:space="preserve">one</w:t>)"
            R"(</w:r></w:hyperlink><w:r><w:rPr></w:rPr><w:t xml:space="preserve"> </w:t></w:r>)"
            R"(<w:hyperlink r:id="link1"><w:r><w:rPr></w:rPr><w:t xml:space="preserve">two</w:t>)"
            R"(</w:r></w:hyperlink><w:r><w:rPr></w:rPr><w:t xml:space="preserve"> </w:t></w:r>)"
            R"(<w:hyperlink r:id="link0"><w:r><w:rPr></w:rPr><w:t xml:space="preserve">three)"
            R"(</w:t></w:r></w:hyperlink></w:p>)");
}

TEST(WriteDocx, Paragraphs) {
  const struct {
    std::string_view name;
    std::string_view text;
    std::vector<Mark> marks;
    std::string_view expected;
  } kCases[] = {
      {"empty paragraph",
       "",
       {},
       R"(<w:p><w:pPr><w:pStyle w:val="Normal"/><w:jc w:val="left"/></w:pPr></w:p>)"},
      {"bullet at indent 3",
       "x\n",
       {{1, 2, "list", "bullet"}, {1, 2, "indent", int64_t{3}}},
       R"(<w:p><w:pPr><w:pStyle w:val="Normal"/><w:jc w:val="left"/><w:numPr><w:ilvl )"
       R"(w:val="3"/><w:numId w:val="1"/></w:numPr></w:pPr><w:r><w:rPr></w:rPr><w:t )"
       R"(xml:space="preserve">x</w:t></w:r></w:p>)"},
      {"number at indent 0",
       "x\n",
       {{1, 2, "list", "number"}},
       R"(<w:numPr><w:ilvl w:val="0"/><w:numId w:val="2"/></w:numPr>)"},
      {"indent without list",
       "x\n",
       {{1, 2, "indent", int64_t{2}}},
       R"(<w:ind w:left="720"/></w:pPr>)"},
      {"heading 2 centred",
       "x\n",
       {{1, 2, "style", "h2"}, {1, 2, "align", "center"}},
       R"(<w:pStyle w:val="Heading2"/><w:jc w:val="center"/>)"},
      {"title justified",
       "x\n",
       {{1, 2, "style", "title"}, {1, 2, "align", "justify"}},
       R"(<w:pStyle w:val="Title"/><w:jc w:val="both"/>)"},
      {"end", "x\n", {{1, 2, "align", "end"}}, R"(<w:jc w:val="right"/>)"},
      {"space stays in one text", "a b", {}, R"(<w:t xml:space="preserve">a b</w:t></w:r>)"},
      {"tab",
       "a\tb",
       {},
       R"(<w:r><w:rPr></w:rPr><w:t xml:space="preserve">a</w:t><w:tab/><w:t )"
       R"(xml:space="preserve">b</w:t></w:r>)"},
      {"line separator and final tab",
       "a\xe2\x80\xa8\t",
       {},
       R"(<w:t xml:space="preserve">a</w:t><w:br/><w:t xml:space="preserve"></w:t><w:tab/></w:r>)"},
      {"escaped", "<&>\"'\r", {}, R"(<w:t xml:space="preserve">&lt;&amp;&gt;&quot;'&#13;</w:t>)"},
      {"every mark",
       "x",
       {{0, 1, "bold", true},
        {0, 1, "italic", true},
        {0, 1, "underline", true},
        {0, 1, "strike", true},
        {0, 1, "color", "#0a0B0c"},
        {0, 1, "size", int64_t{13}},
        {0, 1, "family", "serif"}},
       R"(<w:r><w:rPr><w:b w:val="1"/><w:i w:val="1"/><w:u w:val="single"/><w:strike )"
       R"(w:val="1"/><w:color w:val="0a0b0c"/><w:sz w:val="26"/><w:rFonts w:ascii="Petrona" )"
       R"(w:hAnsi="Petrona"/></w:rPr>)"},
      {"translucent colour", "x", {{0, 1, "color", "#11223380"}}, R"(<w:color w:val="112233"/>)"},
      {"mono",
       "x",
       {{0, 1, "family", "mono"}},
       R"(w:ascii="JetBrains Mono" w:hAnsi="JetBrains Mono")"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TextDoc doc(c.text, c.marks);
    const std::vector<flow::Paragraph> ps = doc.paragraphs();
    ASSERT_FALSE(ps.empty());
    write::LinkTargets links;
    const std::string xml = write::word_paragraphs(ps[0], links);
    EXPECT_NE(xml.find(c.expected), std::string::npos) << xml;
    EXPECT_TRUE(links.targets().empty());
  }
}

TEST(WriteOdt, ListsAreFlatAndStylesShareOneCounter) {
  TextDoc doc("a\nb\nc\nd", {{1, 2, "list", "bullet"},
                             {3, 4, "list", "bullet"},
                             {3, 4, "indent", int64_t{3}},
                             {5, 6, "list", "number"}});
  const Parts parts = unpacked(write::odt(doc.body));
  const std::string& content = parts["content.xml"];
  EXPECT_EQ(
      between(content, "<office:text>", "</office:text>"),
      R"(<text:list text:style-name="Bullet"><text:list-item><text:p text:style-name="P1">)"
      R"(<text:span text:style-name="T2">a</text:span></text:p></text:list-item><text:list-item>)"
      R"(<text:p text:style-name="P3"><text:span text:style-name="T4">b</text:span></text:p>)"
      R"(</text:list-item></text:list><text:list text:style-name="Number"><text:list-item>)"
      R"(<text:p text:style-name="P5"><text:span text:style-name="T6">c</text:span></text:p>)"
      R"(</text:list-item></text:list><text:p text:style-name="P7"><text:span )"
      R"(text:style-name="T8">d</text:span></text:p>)");
  EXPECT_EQ(
      between(content, "<office:automatic-styles>", R"(<style:style style:name="T4")"),
      R"(<style:style style:name="P1" style:family="paragraph"><style:paragraph-properties )"
      R"(fo:text-align="start" fo:margin-left="0pt"/></style:style><style:style )"
      R"(style:name="T2" style:family="text"><style:text-properties/></style:style><style:style )"
      R"(style:name="P3" style:family="paragraph"><style:paragraph-properties )"
      R"(fo:text-align="start" fo:margin-left="54pt"/></style:style>)");
}

TEST(WriteOdt, NoParagraphs) {
  const Parts parts = unpacked(write::odt(std::vector<flow::Paragraph>{}));
  EXPECT_EQ(parts.names, (std::vector<std::string>{"mimetype", "content.xml", "styles.xml",
                                                   "META-INF/manifest.xml"}));
  EXPECT_EQ(parts["mimetype"], "application/vnd.oasis.opendocument.text");
  const std::string& content = parts["content.xml"];
  EXPECT_NE(content.find("<office:automatic-styles></office:automatic-styles><office:body>"
                         "<office:text></office:text></office:body></office:document-content>"),
            std::string::npos);
  EXPECT_NE(content.find(R"(xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" )"
                         R"(xmlns:xlink="http://www.w3.org/1999/xlink" office:version="1.3">)"),
            std::string::npos);
  EXPECT_NE(parts["META-INF/manifest.xml"].find(
                R"(manifest:full-path="/" manifest:media-type="application/vnd.oasis.)"
                R"(opendocument.text"/>)"),
            std::string::npos);
  EXPECT_NE(parts["styles.xml"].find("text:bullet-char=\"\xe2\x80\xa2\""), std::string::npos);
}

TEST(WriteOdt, Paragraphs) {
  const struct {
    std::string_view name;
    std::string_view text;
    std::vector<Mark> marks;
    std::string_view expected;
  } kCases[] = {
      {"heading 2",
       "x\n",
       {{1, 2, "style", "h2"}},
       R"(<text:h text:style-name="P1" text:outline-level="2"><text:span )"
       R"(text:style-name="T2">x</text:span></text:h>)"},
      {"two words", "two words", {}, "two<text:s/>words"},
      {"title",
       "x\n",
       {{1, 2, "style", "title"}, {1, 2, "align", "end"}},
       R"(<style:style style:name="P1" style:family="paragraph" )"
       R"(style:parent-style-name="Title"><style:paragraph-properties fo:text-align="end" )"},
      {"every mark",
       "x",
       {{0, 1, "bold", true},
        {0, 1, "italic", true},
        {0, 1, "underline", true},
        {0, 1, "strike", true},
        {0, 1, "color", "#0A0b0c"},
        {0, 1, "size", int64_t{13}},
        {0, 1, "family", "mono"}},
       R"(<style:text-properties fo:font-weight="bold" fo:font-style="italic" )"
       R"(style:text-underline-style="solid" style:text-line-through-style="solid" )"
       R"(fo:color="#0a0b0c" fo:font-size="13pt" fo:font-family="JetBrains Mono"/>)"},
      {"translucent colour", "x", {{0, 1, "color", "#11223380"}}, R"(fo:color="#112233")"},
      {"link",
       "x",
       {{0, 1, "link", "https://e.example/?a&b"}},
       R"(<text:a xlink:type="simple" xlink:href="https://e.example/?a&amp;b"><text:span )"
       R"(text:style-name="T2">x</text:span></text:a>)"},
      {"empty paragraph", "", {}, R"(<office:text><text:p text:style-name="P1"></text:p>)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TextDoc doc(c.text, c.marks);
    const Parts parts = unpacked(write::odt(doc.body));
    const std::string& content = parts["content.xml"];
    EXPECT_NE(content.find(c.expected), std::string::npos) << content;
  }
}

TEST(WriteOdt, OdfText) {
  const struct {
    std::string_view in;
    std::string_view out;
  } kCases[] = {
      {"", ""},
      {"  ", "<text:s/><text:s/>"},
      {"a\tb", "a<text:tab/>b"},
      {"a\xe2\x80\xa8"
       "b",
       "a<text:line-break/>b"},
      {"<&>\"'\r", "&lt;&amp;&gt;&quot;'&#13;"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80\xe2\x80\xa9",
       "caf\xc3\xa9<text:s/>\xf0\x9f\x98\x80\xe2\x80\xa9"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(write::odf_text(c.in), c.out);
  }
}

TEST(WriteOdf, PackageOfAnotherKind) {
  const Parts parts = unpacked(write::odf_package("spreadsheet", "<s/>", "<table:table/>"));
  EXPECT_EQ(parts["mimetype"], "application/vnd.oasis.opendocument.spreadsheet");
  EXPECT_NE(parts["content.xml"].find("<office:automatic-styles><s/></office:automatic-styles>"
                                      "<office:body><office:spreadsheet><table:table/>"
                                      "</office:spreadsheet></office:body>"),
            std::string::npos);
  EXPECT_NE(parts["META-INF/manifest.xml"].find("opendocument.spreadsheet\"/>"), std::string::npos);
}

}  // namespace write_text_test_local
}  // namespace
}  // namespace tessavant::formats
