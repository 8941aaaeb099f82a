#include "formats/write.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/panic.h"
#include "formats/package.h"
#include "formats/tests/sheet_book.h"
#include "formats/tests/text_doc.h"
#include "quom-internal/handler/text_handler.h"

namespace tessavant::formats {
namespace {
namespace write_test_local {

using text_doc::Mark;
using text_doc::TextDoc;

constexpr std::string_view kHeader = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Inter;}}\n";

std::string text_of(const quom::Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::string rtf_of(const TextDoc& doc) {
  return text_of(write::rtf(doc.body));
}

// A native text document holding `text` (a final "\n" kept as the body's own), marked.
engine::Document text_document(std::string_view text, const std::vector<Mark>& marks = {}) {
  engine::Document d = engine::Document::new_(engine::Kind::Doc);
  const quom::api::QuomText root = d.body();
  const quom::TextHandler& body = root.handler();
  if (!text.empty() && !body.insert(0, text, quom::richtext::PosType::kUnicode).ok()) {
    QUOM_PANIC("inserting the body failed");
  }
  for (const Mark& m : marks) {
    if (!body.mark(m.start, m.end, m.key, m.value).ok()) QUOM_PANIC("marking failed");
  }
  return d;
}

TEST(RtfExport, HeaderParagraphsAndTheFinalBrace) {
  EXPECT_EQ(kHeader.size(), 40u);
  TextDoc only_newline("\n");
  EXPECT_EQ(text_of(write::txt(only_newline.body)), "\n");
  EXPECT_EQ(rtf_of(only_newline), std::string(kHeader) + "\\par\n}");

  TextDoc two("one\ntwo\n");
  EXPECT_EQ(rtf_of(two), std::string(kHeader) + "{one}\\par\n{two}\\par\n}");
}

TEST(RtfExport, SpansCarryBoldItalicAndUnderlineOnly) {
  struct Case {
    std::string text;
    std::vector<Mark> marks;
    std::string body;  // between the header and "\par\n}"
  };
  const std::vector<Case> cases = {
      {"a{b}\n", {{0, 4, "bold", true}, {0, 4, "italic", true}}, "{\\b \\i a\\{b\\}}"},
      {"x\\y\n", {{0, 3, "underline", true}}, "{\\ul x\\\\y}"},
      {"all three\n",
       {{0, 3, "underline", true}, {0, 3, "italic", true}, {0, 3, "bold", true}},
       "{\\b \\i \\ul all}{ three}"},
      {"x\ty\n", {}, "{x\\tab y}"},
      {"gone marks\n",
       {{0, 4, "strike", true},
        {0, 4, "color", "#ff0000"},
        {5, 10, "size", int64_t{20}},
        {5, 10, "link", "https://example.com"},
        {5, 10, "family", "mono"}},
       "{gone}{ }{marks}"},
      {"Title\n", {{5, 6, "style", "title"}, {5, 6, "align", "center"}}, "{Title}"},
  };
  for (const Case& c : cases) {
    TextDoc doc(c.text, c.marks);
    EXPECT_EQ(rtf_of(doc), std::string(kHeader) + c.body + "\\par\n}") << c.text;
  }
}

TEST(RtfExport, CharactersFromU0080AsSignedUtf16Units) {
  struct Case {
    std::string text;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"\xc3\xa9", "\\u233?"},    {"\xe2\x82\xac", "\\u8364?"},
      {"\xef\xbf\xbd", "\\u-3?"}, {"\xf0\x9f\x98\x80", "\\u-10179?\\u-8704?"},
      {"\x7f\x01", "\x7f\x01"},  // below U+0080: the byte itself, control characters too
      {"\xc2\x80", "\\u128?"},
  };
  for (const Case& c : cases) {
    TextDoc doc(c.text + "\n");
    EXPECT_EQ(rtf_of(doc), std::string(kHeader) + "{" + c.written + "}\\par\n}") << c.written;
  }
}

TEST(RtfExport, AnEmptyBoldSpanKeepsItsGroup) {
  engine::flow::Paragraph p;
  p.spans.push_back({.marks = {.bold = true}, .range = {0, 0}});
  engine::flow::Paragraph none;
  EXPECT_EQ(text_of(write::rtf(std::vector{p, none})),
            std::string(kHeader) + "{\\b }\\par\n\\par\n}");
}

TEST(TxtExport, TheBodyExactlyAsStored) {
  const std::string text = "caf\xc3\xa9\r\nline\ttab\n\nlast without end";
  engine::Document d = text_document(text, {{0, 4, "bold", true}});
  auto out = write::export_(d, {}, "txt");
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(text_of(out.value()), text + "\n");  // the body's own final "\n" stays
}

TEST(ExportDispatch, ChoosesTheWriterByKindAndExtension) {
  const engine::Document doc = text_document("Hello\n", {{0, 5, "bold", true}});
  const engine::Document deck = engine::Document::new_(engine::Kind::Slides);
  sheet_book::Book book;
  book.set("A1", sheet_book::typed("x,y", true));
  const engine::Document& sheet = book.document;

  struct Case {
    const engine::Document* document;
    std::string extension;
    std::string starts;  // the first bytes of the file; empty when the export fails
  };
  const std::vector<Case> cases = {
      {&doc, "txt", "Hello\n"},
      {&doc, "rtf", std::string(kHeader) + "{\\b Hello}"},
      {&doc, "docx", "PK"},
      {&doc, "odt", "PK"},
      {&sheet, "csv", "\"x,y\"\r\n"},
      {&sheet, "xlsx", "PK"},
      {&sheet, "ods", "PK"},
      {&deck, "txt", ""},
      {&deck, "pptx", ""},
      {&sheet, "docx", ""},
      {&sheet, "txt", ""},
      {&doc, "DOCX", ""},
      {&doc, "csv", ""},
      {&doc, ".txt", ""},
      {&doc, "", ""},
  };
  for (const Case& c : cases) {
    auto out = write::export_(*c.document, book.values, c.extension);
    if (c.starts.empty()) {
      ASSERT_FALSE(out.ok()) << c.extension;
      EXPECT_EQ(out.error().chain(), "this document cannot be exported as ." + c.extension);
      continue;
    }
    ASSERT_TRUE(out.ok()) << c.extension << ": " << out.error();
    EXPECT_EQ(text_of(out.value()).substr(0, c.starts.size()), c.starts) << c.extension;
  }

  // Each package holds its own kind's parts.
  const struct {
    const engine::Document* document;
    std::string extension;
    std::string part;
  } packages[] = {{&doc, "docx", "word/document.xml"},
                  {&doc, "odt", "content.xml"},
                  {&sheet, "xlsx", "xl/worksheets/sheet1.xml"},
                  {&sheet, "ods", "content.xml"}};
  for (const auto& p : packages) {
    auto out = write::export_(*p.document, book.values, p.extension);
    ASSERT_TRUE(out.ok());
    auto package = Package::open(out.value());
    ASSERT_TRUE(package.ok()) << p.extension;
    auto part = package.value().text(p.part);
    ASSERT_TRUE(part.ok()) << p.extension;
    if (p.extension == "odt") {
      EXPECT_NE(part.value().find("<office:text>"), std::string::npos);
    }
    if (p.extension == "ods") {
      EXPECT_NE(part.value().find("<office:spreadsheet><table:table"), std::string::npos);
    }
  }
}

TEST(ExportDispatch, WorkbookErrorsPassThrough) {
  sheet_book::Book book;
  book.set("XFD1048576", sheet_book::typed("far", true));
  auto out = write::export_(book.document, book.values, "csv");
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().chain(), "CSV export area exceeds one million cells");
}

}  // namespace write_test_local
}  // namespace
}  // namespace tessavant::formats
