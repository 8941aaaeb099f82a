#include "engine/flow_xml.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include <fmt/format.h>

#include "base/testing/result_matchers.h"
#include "engine/roots.h"
#include "engine/tests/corpus.h"
#include "engine/text_escape.h"
#include "fuzz/flow_written.h"
#include "quom-internal/encoding/apply_decoded_changes.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/txn/transaction.h"

namespace tessavant::engine::xml {
namespace {
namespace flow_xml_test_local {

using quom::QuomValue;
using quom::testing::IsOk;
using PosType = quom::richtext::PosType;

// A document of peer 0x1a2b with the flow rules installed and auto-commit on, as documents are.
struct FlowDoc {
  FlowDoc() : doc(flow_written::fresh_document()), body(root_text(doc, "body")) {}

  void insert(uint64_t pos, std::string_view s) const {
    ASSERT_THAT(body.insert(pos, s, PosType::kUnicode), IsOk());
  }
  void mark(uint64_t start, uint64_t end, std::string_view key, const QuomValue& v) const {
    ASSERT_THAT(body.mark(start, end, key, v), IsOk());
  }
  std::string source(std::optional<std::string_view> original = std::nullopt) const {
    return document(doc, original);
  }

  quom::QuomDoc doc;
  quom::TextHandler body;
};

std::string lines(std::string_view paragraphs) {
  return fmt::format("<document>\n{}</document>", paragraphs);
}

quom::Result<std::vector<Written>, source::Error> read(std::string_view text) {
  auto root = parse(text);
  if (!root.ok()) return quom::err(root.error());
  return document_of(*root);
}

std::string message(const quom::Result<std::vector<Written>, source::Error>& r) {
  if (r.ok()) return "(read)";
  const auto* invalid = r.error().get_if<source::Error::Invalid>();
  return invalid ? invalid->message : to_string(r.error());
}

flow::Marks bold() {
  return flow::Marks{.bold = true};
}

// ---- Writing ----------------------------------------------------------------------------------

TEST(FlowXmlWrite, Documents) {
  {
    SCOPED_TRACE("a new document: one newline");
    FlowDoc d;
    d.insert(0, "\n");
    EXPECT_EQ(d.source(), "<document>\n<p id=\"p1a2b-0\"></p>\n</document>");
  }
  {
    SCOPED_TRACE("an empty body");
    FlowDoc d;
    EXPECT_EQ(d.source(), "<document>\n<p id=\"empty\"></p>\n</document>");
  }
  {
    SCOPED_TRACE("text without a final newline: the last line has its last character's id");
    FlowDoc d;
    d.insert(0, "ab\ncd");
    EXPECT_EQ(d.source(), lines("<p id=\"p1a2b-2\">ab</p>\n<p id=\"p1a2b-4\">cd</p>\n"));
  }
  {
    SCOPED_TRACE("bold, then bold and italic; a bold paragraph end");
    FlowDoc d;
    d.insert(0, "abcd\n");
    d.mark(0, 5, "bold", true);
    d.mark(2, 4, "italic", true);
    EXPECT_EQ(d.source(),
              lines("<p id=\"p1a2b-4\"><span bold=\"true\">ab</span><span bold=\"true\" "
                    "italic=\"true\">cd</span><span bold=\"true\"/></p>\n"));
  }
  {
    SCOPED_TRACE("control characters and escapes in text; a tab stays");
    FlowDoc d;
    d.insert(0, "a\x1b\t<&>\"'\r\xef\xbf\xbf\n");
    EXPECT_EQ(d.source(),
              lines("<p id=\"p1a2b-a\">a<char code=\"1b\"/>\t&lt;&amp;&gt;\"'&#13;<char "
                    "code=\"ffff\"/></p>\n"));
  }
  {
    SCOPED_TRACE("block and every mark, in their fixed orders; a source id");
    FlowDoc d;
    d.insert(0, "x\n");
    for (auto [key, value] :
         std::vector<std::pair<std::string_view, QuomValue>>{{"size", int64_t{12}},
                                                             {"family", "mono"},
                                                             {"color", "#ff000080"},
                                                             {"link", "a&b\"c"},
                                                             {"strike", true},
                                                             {"underline", true},
                                                             {"italic", true},
                                                             {"bold", true}}) {
      d.mark(0, 1, key, value);
    }
    for (auto [key, value] :
         std::vector<std::pair<std::string_view, QuomValue>>{{"align", "justify"},
                                                             {"indent", int64_t{3}},
                                                             {"list", "number"},
                                                             {"style", "h2"},
                                                             {"pid", "intro"}}) {
      d.mark(1, 2, key, value);
    }
    EXPECT_EQ(d.source(),
              lines("<p id=\"intro\" style=\"h2\" list=\"number\" indent=\"3\" align=\"justify\">"
                    "<span bold=\"true\" italic=\"true\" underline=\"true\" strike=\"true\" "
                    "link=\"a&amp;b&quot;c\" color=\"#ff000080\" family=\"mono\" "
                    "size=\"12\">x</span></p>\n"));
  }
  {
    SCOPED_TRACE("a size of 0, which no source can hold, is written as no size");
    FlowDoc d;
    d.insert(0, "x\n");
    d.mark(0, 2, "size", int64_t{0});
    d.mark(0, 2, "bold", true);
    const std::string s = d.source();
    EXPECT_EQ(s,
              lines("<p id=\"p1a2b-1\"><span bold=\"true\">x</span><span bold=\"true\"/></p>\n"));
    EXPECT_TRUE(read(s).ok());
  }
}

// More mark sets than the writer keeps the text of, each written again after the others.
TEST(FlowXmlWrite, ManyMarkSetsEachWriteTheirOwnAttributes) {
  FlowDoc d;
  std::string text;
  for (int round = 0; round < 2; ++round) {
    for (int size = 1; size <= 12; ++size) text += "x";
  }
  d.insert(0, text + "\n");
  std::string want;
  for (int round = 0; round < 2; ++round) {
    for (int size = 1; size <= 12; ++size) {
      const uint64_t at = round * 12 + size - 1;
      d.mark(at, at + 1, "size", static_cast<int64_t>(size));
      want += fmt::format("<span size=\"{}\">x</span>", size);
    }
  }
  EXPECT_EQ(d.source(), lines("<p id=\"p1a2b-18\">" + want + "</p>\n"));
}

TEST(FlowXmlWrite, OriginalNameReadsBackUnchanged) {
  EXPECT_EQ(original(std::nullopt), "");
  EXPECT_EQ(original(""), " original=\"\"");
  EXPECT_EQ(original("a&b<c>\"d'e\rf\tg\nh\x01i.docx"),
            " original=\"a&amp;b&lt;c&gt;&quot;d&apos;e&#13;f&#9;g&#10;h\xef\xbf\xbdi.docx\"");
  FlowDoc d;
  d.insert(0, "\n");
  for (std::string_view name : {"Report.docx", "tab\there\nand line\r.odt", "Ünïcode 'x'.rtf"}) {
    SCOPED_TRACE(name);
    const std::string s = d.source(name);
    EXPECT_TRUE(s.starts_with("<document original="));
    auto root = parse(s);
    ASSERT_TRUE(root.ok());
    EXPECT_EQ(root->attribute("original"), name);
    EXPECT_TRUE(document_of(*root).ok());
  }
}

TEST(FlowXmlWrite, IdsThatWouldNotValidateAreLeftOut) {
  // Paragraphs as a caller could hand them: a repeated id and a malformed one.
  std::vector<flow::Paragraph> ps(4);
  ps[0].id = "a";
  ps[1].id = "a";
  ps[2].id = "1x";
  ps[3].id = "b";
  for (size_t i = 0; i < ps.size(); ++i) ps[i].start = i;
  const Xml x = Xml::of(ps);
  EXPECT_EQ(x.text, "<p id=\"a\"></p>\n<p></p>\n<p></p>\n<p id=\"b\"></p>\n");
  auto root = parse(lines(x.text));
  ASSERT_TRUE(root.ok());
  IdSet seen;
  EXPECT_TRUE(validate_ids(*root, seen).ok());
}

// ---- The position map -------------------------------------------------------------------------

TEST(FlowXmlPositions, EachCharacterStandsForItsBodyPosition) {
  FlowDoc d;
  d.insert(0, "ab\xc3\xa9<\nxy");  // "abé<", newline, "xy"
  d.mark(1, 3, "bold", true);
  d.mark(4, 5, "italic", true);
  const Xml x = Xml::of(flow::paragraphs(d.body));
  const std::string first = "<p id=\"p1a2b-4\">a<span bold=\"true\">b\xc3\xa9</span>&lt;";
  const std::string end_of_first = "<span italic=\"true\"/></p>\n";
  ASSERT_EQ(x.text, first + end_of_first + "<p id=\"p1a2b-6\">xy</p>\n");
  std::vector<uint64_t> want;
  auto add = [&](size_t n, uint64_t position) { want.insert(want.end(), n, position); };
  add(16, 0);  // <p id="p1a2b-4">
  add(1, 0);   // a
  add(18, 1);  // <span bold="true">
  add(1, 1);   // b
  add(1, 2);   // é, one character
  add(7, 2);   // </span>, at the span's last character
  add(4, 3);   // &lt;
  add(end_of_first.size(), 4);
  add(16, 5);  // <p id="p1a2b-6">
  add(1, 5);
  add(1, 6);
  add(5, 7);  // </p> and the line feed of a paragraph without a newline
  EXPECT_EQ(x.positions, want);

  struct Case {
    std::string_view name;
    uint64_t start, end;
    std::string want;
  };
  const Case cases[] = {
      {"the whole text of a span: its tags and its text", 1, 3,
       "<span bold=\"true\">b\xc3\xa9</span>"},
      {"characters without marks, escaped", 3, 4, "&lt;"},
      {"inside a span: the opening tag only", 1, 2, "<span bold=\"true\">b"},
      {"a paragraph's newline: its end", 4, 5, end_of_first},
      {"a whole paragraph with its line feed", 5, 8, "<p id=\"p1a2b-6\">xy</p>\n"},
      {"across paragraphs", 3, 6, "&lt;" + end_of_first + "<p id=\"p1a2b-6\">x"},
      {"start equal to end", 2, 2, ""},
      {"start after end", 3, 1, ""},
      {"past the end", 9, 20, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(x.slice(c.start, c.end), c.want);
  }
}

TEST(FlowXmlPositions, SlicesLongTextsOfManyByteCharacters) {
  FlowDoc d;
  std::string text;
  for (int i = 0; i < 300; ++i) text += i % 7 == 0 ? "a" : "\xc3\xa9";  // a or é
  d.insert(0, text + "\n" + text);
  const Xml x = Xml::of(flow::paragraphs(d.body));
  for (uint64_t start : {0, 1, 63, 64, 200, 299, 300, 301, 450}) {
    for (uint64_t n : {1, 2, 65, 130}) {
      SCOPED_TRACE(fmt::format("{} + {}", start, n));
      // The model: the characters of the text whose positions lie in the range.
      std::string want;
      for (size_t i = 0, c = 0; i < x.text.size(); ++c) {
        const size_t len = (static_cast<unsigned char>(x.text[i]) & 0x80) ? 2 : 1;
        if (x.positions[c] >= start && x.positions[c] < start + n) want += x.text.substr(i, len);
        i += len;
      }
      EXPECT_EQ(x.slice(start, start + n), want);
    }
  }
}

// ---- Reading ----------------------------------------------------------------------------------

TEST(FlowXmlRead, RefusesWithTheAgentsMessage) {
  struct Case {
    std::string_view name;
    std::string source;
    std::string_view message;
  };
  auto span = [](std::string_view attributes) {
    return lines(fmt::format("<p id=\"a\"><span {}>t</span></p>\n", attributes));
  };
  auto p = [](std::string_view attributes) {
    return lines(fmt::format("<p id=\"a\" {}>t</p>\n", attributes));
  };
  const Case cases[] = {
      {"bold false", span("bold=\"false\""), "line 2: bold=\"false\" is not a value <span> takes"},
      {"upper-case colour", span("color=\"#FF0000\""),
       "line 2: color=\"#FF0000\" is not a value <span> takes"},
      {"opaque colour with alpha", span("color=\"#ff0000ff\""),
       "line 2: color=\"#ff0000ff\" is not a value <span> takes"},
      {"size with a leading zero", span("size=\"012\""),
       "line 2: size=\"012\" is not a value <span> takes"},
      {"size too large", span("size=\"70000\""),
       "line 2: size=\"70000\" is not a value <span> takes"},
      {"size 0", span("size=\"0\""), "line 2: size is a number of points above 0"},
      {"family unknown", span("family=\"Arial\""),
       "line 2: family=\"Arial\" is not a value <span> takes"},
      {"indent 0", p("indent=\"0\""), "line 2: indent=\"0\" is not a value <p> takes"},
      {"indent 9", p("indent=\"9\""), "line 2: indent=\"9\" is not a value <p> takes"},
      {"indent +3", p("indent=\"+3\""), "line 2: indent=\"+3\" is not a value <p> takes"},
      {"align start", p("align=\"start\""), "line 2: align=\"start\" is not a value <p> takes"},
      {"style body", p("style=\"body\""), "line 2: style=\"body\" is not a value <p> takes"},
      {"a line feed in a paragraph's text", lines("<p id=\"a\">one\ntwo</p>\n"),
       "line 2: a paragraph is one line; start another <p> for a new paragraph"},
      {"a line feed in white space, on the p's line", lines("\n<p id=\"a\">\n  <span/></p>\n"),
       "line 3: a paragraph is one line; start another <p> for a new paragraph"},
      {"a line feed in a span", lines("<p><span bold=\"true\">a\nb</span></p>"),
       "line 2: a paragraph is one line; start another <p> for a new paragraph"},
      {"char of a letter", lines("<p><char code=\"41\"/></p>"),
       "line 2: <char code=\"hex\"/> represents an XML control character"},
      {"char without code", lines("<p><char/></p>"),
       "line 2: <char code=\"hex\"/> represents an XML control character"},
      {"char code not hexadecimal", lines("<p><char code=\"1g\"/></p>"),
       "line 2: <char code=\"hex\"/> represents an XML control character"},
      {"char code beyond 32 bits", lines("<p><char code=\"10000001b\"/></p>"),
       "line 2: <char code=\"hex\"/> represents an XML control character"},
      {"char code with a minus", lines("<p><char code=\"-1\"/></p>"),
       "line 2: <char code=\"hex\"/> represents an XML control character"},
      {"content in char", lines("<p><char code=\"1b\">x</char></p>"), "<char> has no content"},
      {"another attribute on char", lines("<p><char code=\"1b\" x=\"1\"/></p>"),
       "line 2: <char> has no attribute x; it takes code"},
      {"a workbook root", "<workbook/>", "a document's XML is one <document> of <p> paragraphs"},
      {"another attribute on the root", "<document kind=\"doc\"/>",
       "a document's XML is one <document> of <p> paragraphs"},
      {"an id on a span", span("id=\"s\""),
       "line 2: <span> has no attribute id; it takes bold, italic, underline, strike, link, "
       "color, family, size"},
      {"an id on a span whose marks an earlier span has",
       lines("<p><span bold=\"true\">a</span></p>\n<p><span id=\"s\" bold=\"true\">b</span></p>"),
       "line 3: <span> has no attribute id; it takes bold, italic, underline, strike, link, "
       "color, family, size"},
      {"a p's styles an earlier p has, with a mark",
       lines("<p id=\"a\" style=\"h2\">a</p>\n<p style=\"h2\" bold=\"true\">b</p>"),
       "line 3: <p> has no attribute bold; it takes id, style, list, indent, align"},
      {"a refused value given twice is refused at its first line",
       lines("<p>a</p>\n<p indent=\"9\">b</p>\n<p indent=\"9\">c</p>"),
       "line 3: indent=\"9\" is not a value <p> takes"},
      {"a mark on a p", p("bold=\"true\""),
       "line 2: <p> has no attribute bold; it takes id, style, list, indent, align"},
      {"text directly in the root", "<document>\n x <p/></document>",
       "line 1: text directly inside <document> belongs in a <p>"},
      {"another element in the root", "<document>\n<p/>\n<q/></document>",
       "line 3: <document> cannot hold <q>; paragraphs are <p>"},
      {"another element in a p", lines("<p>a<b>x</b></p>"),
       "line 2: <p> holds text and <span>, not <b>"},
      {"an element in a span", lines("<p><span bold=\"true\">a<span/></span></p>"),
       "line 2: <span> holds text only, not <span>; give one span all its marks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(message(read(c.source)), c.message);
  }
}

TEST(FlowXmlRead, ReadsParagraphs) {
  const flow::Marks plain;
  flow::Marks link_mono{.link = "a&b", .family = flow::Family::kMono};
  flow::Marks coloured{.color = geometry::Color{255, 0, 0, 128}, .size = 12};
  struct Case {
    std::string_view name;
    std::string source;
    std::vector<Written> want;
  };
  const Case cases[] = {
      {"an empty document", "<document></document>", {Written{}}},
      {"an empty-element document", "<document original=\"x\"/>", {Written{}}},
      {"a literal tab stays text",
       lines("<p id=\"a\">a\tb</p>\n"),
       {Written{.runs = {{"a\tb", plain}}, .id = "a"}}},
      {"paragraphs and spans of equal styles keep their own ids, text and marks",
       lines("<p id=\"a\" style=\"h2\"><span bold=\"true\">x</span></p>\n"
             "<p id=\"b\" style=\"h2\"><span bold=\"true\">y</span><span/></p>\n"
             "<p style=\"h2\"><span bold=\"true\"/></p>\n"),
       {Written{.runs = {{"x", bold()}}, .id = "a", .block = {.style = flow::Style::kH2}},
        Written{.runs = {{"y", bold()}}, .id = "b", .block = {.style = flow::Style::kH2}},
        Written{.marks = bold(), .block = {.style = flow::Style::kH2}}}},
      {"neighbouring spans with equal marks are one run",
       lines("<p><span bold=\"true\">a</span><span bold=\"true\">b</span>c</p>"),
       {Written{.runs = {{"ab", bold()}, {"c", plain}}}}},
      {"an empty span with both tags sets the newline marks",
       lines("<p>x<span bold=\"true\"></span></p>"),
       {Written{.runs = {{"x", plain}}, .marks = bold()}}},
      {"an empty-element span likewise; a later one replaces it",
       lines("<p><span italic=\"true\"/>x<span bold=\"true\"/></p>"),
       {Written{.runs = {{"x", plain}}, .marks = bold()}}},
      {"control characters, in a p and in a span, either case, a plus",
       lines("<p>a<char code=\"1B\"/><span bold=\"true\"><char code=\"+0\"/>b<char "
             "code=\"fffe\"/></span></p>"),
       {Written{.runs = {{"a\x1b", plain}, {std::string("\0b\xef\xbf\xbe", 5), bold()}}}}},
      {"canonical values",
       lines("<p id=\"x\" style=\"title\" list=\"bullet\" indent=\"8\" align=\"center\"><span "
             "link=\"a&amp;b\" family=\"mono\">l</span><span color=\"#ff000080\" "
             "size=\"12\">c</span>&#13;</p>\n<p/>\n"),
       {Written{.runs = {{"l", link_mono}, {"c", coloured}, {"\r", plain}},
                .id = "x",
                .block = {flow::Style::kTitle, flow::List::kBullet, 8, flow::Align::kCenter}},
        Written{}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = read(c.source);
    ASSERT_TRUE(got.ok()) << message(got);
    EXPECT_TRUE(*got == c.want);
  }
}

// ---- Round trip -------------------------------------------------------------------------------

// A random body: text with newlines, tabs, carriage returns, control characters, markup
// characters and multi-byte ones, random marks over ranges, blocks and source ids on newlines;
// with `unreadable`, also marks the source cannot give back (a size of 0, a link holding a
// control character).
void random_body(const FlowDoc& d, std::mt19937& rng, bool unreadable) {
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  const std::string_view pieces[] = {"a",
                                     "bc",
                                     "\n",
                                     "\n",
                                     "\t",
                                     "\r",
                                     "\x1b",
                                     "<&>\"'",
                                     "é",
                                     "\xef\xbf\xbe",
                                     "\x01",
                                     " ",
                                     "\xf0\x9f\x99\x82"};
  const std::string_view links[] = {"https://example.org/?a=1&b=2", "", "<\"quoted\">", "x'y",
                                    "a\x01b"};
  for (int i = 0, n = static_cast<int>(pick(30)); i < n; ++i) {
    d.insert(pick(d.body.len_unicode() + 1), pieces[pick(std::size(pieces))]);
  }
  const uint64_t len = d.body.len_unicode();
  for (int i = 0, n = len == 0 ? 0 : static_cast<int>(pick(8)); i < n; ++i) {
    const uint64_t a = pick(len), b = a + 1 + pick(len - a);
    switch (pick(9)) {
      case 0:
        d.mark(a, b, "bold", true);
        break;
      case 1:
        d.mark(a, b, "italic", true);
        break;
      case 2:
        d.mark(a, b, "link", links[pick(std::size(links) - (unreadable ? 0 : 1))]);
        break;
      case 3:
        d.mark(a, b, "color", pick(2) ? "#12ab34" : "#00000080");
        break;
      case 4:
        d.mark(a, b, "size",
               static_cast<int64_t>(unreadable && pick(3) == 0 ? 0 : 1 + pick(65535)));
        break;
      case 5:
        d.mark(a, b, "family", pick(2) ? "serif" : "mono");
        break;
      case 6:
        d.mark(a, b, "style", pick(2) ? "h1" : "title");
        break;
      case 7:
        d.mark(a, b, "indent", static_cast<int64_t>(pick(10)));
        break;
      default:
        d.mark(a, b, "pid", pick(2) ? "same" : fmt::format("id-{}", pick(4)));
        break;
    }
  }
}

// ParagraphsOf against the read of the text a reader writes for the same elements, escaping
// each value as the readers do: the same paragraphs, and none wherever that read fails.
TEST(FlowXmlRead, ParagraphsBuiltBesideTheTextAreItsRead) {
  using Pairs = std::vector<std::pair<std::string_view, std::string_view>>;
  struct Span {
    Pairs attributes;
    std::string text;
  };
  struct Paragraph {
    Pairs attributes;
    std::vector<Span> spans;
  };
  struct Case {
    std::string name;
    std::vector<Paragraph> paragraphs;
  };
  const Pairs plain;
  const std::vector<Case> cases = {
      {"no paragraph", {}},
      {"plain runs joined", {{plain, {{plain, "one "}, {plain, "two"}}}}},
      {"marks and blocks",
       {{{{"style", "h1"}, {"align", "center"}},
         {{{{"bold", "true"}, {"size", "14"}}, "a"},
          {{{"link", "https://x.example/?a=1&b=2"}}, "b"}}},
        {{{"list", "bullet"}, {"indent", "2"}},
         {{{{"color", "#a0b0c0"}, {"family", "mono"}}, "c"}}}}},
      {"markup and quotes", {{plain, {{{{"link", "a\"b'<c>"}}, "x < y & \"z\" ]]> '"}}}}},
      {"an empty span marks the newline, the last one counts",
       {{plain, {{{{"bold", "true"}}, ""}, {plain, "t"}, {{{"italic", "true"}}, ""}}}}},
      {"tab, carriage return and line separator", {{plain, {{plain, "a\tb\rc\u2028d"}}}}},
      {"a line feed is refused", {{plain, {{plain, "a\nb"}}}}},
      {"control characters, non-characters and bytes that are not UTF-8",
       {{plain, {{plain, std::string("a\x01b\x1b\xef\xbf\xbe\xef\xbf\xbf\xff\xc3") + "c"}}}}},
      {"a link with white space and control characters",
       {{plain, {{{{"link", "a\tb\nc\rd\x02"}}, "l"}}}}},
      {"sets that come back, alternate and differ where a value ends",
       {{plain,
         {{{{"bold", "true"}}, "a"},
          {plain, "b"},
          {{{"bold", "true"}}, "c"},
          {{{"link", "x"}, {"size", "12"}}, "d"},
          {{{"link", "x1"}, {"size", "2"}}, "e"},
          {{{"link", "x"}}, "f"},
          {{{"link", "x"}, {"size", "12"}}, "g"}}},
        {{{"style", "h2"}}, {{plain, "h"}}},
        {plain, {{plain, "i"}}},
        {{{"style", "h2"}}, {{{{"bold", "true"}}, "j"}}}}},
      {"links beside marks that come back",
       {{plain,
         {{{{"link", "a"}, {"bold", "true"}}, "x"},
          {{{"bold", "true"}, {"link", "b&c"}}, "y"},
          {{{"bold", "true"}}, "z"},
          {{{"link", ""}, {"bold", "true"}}, "w"}}}}},
      {"a link beside a value that does not read",
       {{plain, {{{{"link", "a"}, {"size", "0"}}, "x"}}}}},
      {"values that do not read", {{plain, {{{{"size", "0"}}, "s"}}}}},
      {"a value not written so", {{plain, {{{{"bold", "false"}}, "s"}}}}},
      {"an attribute a span does not take", {{plain, {{{{"style", "h1"}}, "s"}}}}},
      {"an attribute a paragraph does not take", {{{{"bold", "true"}}, {}}}},
      {"an id is checked with the whole text", {{{{"id", "p1"}}, {{plain, "i"}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParagraphsOf built;
    std::string text = "<document>\n";
    for (const Paragraph& p : c.paragraphs) {
      const size_t at = built.paragraph(p.attributes);
      text += "<p";
      for (const auto& [key, value] : p.attributes) {
        text += fmt::format(" {}=\"{}\"", key, escape::xml(value, escape::kXmlAttribute));
      }
      text += '>';
      for (const Span& span : p.spans) {
        built.span(at, span.attributes, span.text);
        text += "<span";
        for (const auto& [key, value] : span.attributes) {
          text += fmt::format(" {}=\"{}\"", key, escape::xml(value, escape::kXmlAttribute));
        }
        text += '>' + escape::xml(span.text, escape::kXmlText) + "</span>";
      }
      text += "</p>";
    }
    text += "</document>";
    const std::optional<std::vector<Written>> paragraphs = std::move(built).take();
    const auto expected = read(text);
    if (expected.ok()) {
      // A read id would be checked against the others: those are read from the text.
      if (c.name.starts_with("an id")) {
        EXPECT_FALSE(paragraphs.has_value());
      } else {
        ASSERT_TRUE(paragraphs.has_value()) << text;
        EXPECT_EQ(*paragraphs, *expected) << text;
      }
    } else {
      EXPECT_FALSE(paragraphs.has_value()) << message(expected);
    }
  }
}

TEST(FlowXmlRoundTrip, RandomBodiesReadBackAsTheirParagraphs) {
  std::mt19937 rng(20261219);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    FlowDoc d;
    random_body(d, rng, false);
    const std::vector<flow::Paragraph> ps = flow::paragraphs(d.body);
    const std::string s = d.source();
    auto root = parse(s);
    ASSERT_TRUE(root.ok()) << s;
    IdSet seen;
    EXPECT_TRUE(validate_ids(*root, seen).ok()) << s;
    auto got = document_of(*root);
    ASSERT_TRUE(got.ok()) << message(got) << "\n" << s;
    EXPECT_TRUE(*got == flow_written::of(ps)) << s;

    // The map: one position per character, never decreasing, and each paragraph's range
    // slices out exactly its line.
    const Xml x = Xml::of(ps);
    EXPECT_EQ(s, "<document>\n" + x.text + "</document>");
    EXPECT_EQ(x.positions.size(), flow_written::code_points(x.text));
    EXPECT_TRUE(std::is_sorted(x.positions.begin(), x.positions.end()));
    size_t line_start = 0;
    for (const flow::Paragraph& p : ps) {
      const size_t line_end = x.text.find('\n', line_start) + 1;
      EXPECT_EQ(x.slice(p.start, p.start + p.len + 1),
                x.text.substr(line_start, line_end - line_start));
      line_start = line_end;
    }
  }
}

// Reading only the lines an edit changed gives what reading the whole edited text gives, whenever
// it gives anything: random bodies (marks that do not read back included) and random edits of
// their source, markup and ids included, anywhere in it.
TEST(FlowXmlRoundTrip, ReadingTheChangedLinesReadsAsTheWholeText) {
  std::mt19937 rng(20261221);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  const std::string_view replacements[] = {"",
                                           "x",
                                           "</p>\n<p>",
                                           "</p>\n<p id=\"same\">",
                                           "</p>\n<p id=\"fresh\">",
                                           "<span bold=\"true\">b</span>",
                                           "<span size=\"0\">b</span>",
                                           "</span>",
                                           "<p>",
                                           "\n",
                                           "&amp;",
                                           "<char code=\"1\"/>",
                                           " id=\"q\"",
                                           "<!-- c -->",
                                           "</document>",
                                           "<p>new</p>\n"};
  int quick = 0;
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    FlowDoc d;
    random_body(d, rng, round % 2 == 1);
    const std::vector<flow::Paragraph> ps = flow::paragraphs(d.body);
    const Lines lines = Lines::of(ps, std::nullopt);
    ASSERT_EQ(lines.text, d.source());
    std::string text = lines.text;
    size_t from = std::string::npos, tail = std::string::npos;
    for (int i = 0, n = 1 + static_cast<int>(pick(3)); i < n; ++i) {
      // Most edits change the text between two tags of a paragraph line, as agents do; the
      // others land anywhere.
      size_t at = pick(text.size() + 1);
      size_t len = std::min(text.size() - at, pick(9));
      if (pick(4) != 0 && !lines.elements.empty()) {
        const Lines::Range& line = lines.elements[pick(lines.elements.size())];
        at =
            std::min(text.find('>', line.start + pick(line.end - line.start)), text.size() - 1) + 1;
        len = std::min({text.find_first_of("<&", at), at + pick(4), text.size()}) - at;
      }
      from = std::min(from, at);
      tail = std::min(tail, text.size() - at - len);
      text.replace(at, len, replacements[pick(std::size(replacements))]);
    }
    const auto part = document_of_changed(
        ps, lines, std::string_view(text).substr(from, text.size() - tail - from), from, tail);
    if (!part) continue;
    const std::vector<Written> got = whole_written(*part, ps);
    ++quick;
    auto root = parse(text);
    ASSERT_TRUE(root.ok()) << text;
    IdSet seen;
    ASSERT_TRUE(validate_ids(*root, seen).ok()) << text;
    auto whole = document_of(*root);
    ASSERT_TRUE(whole.ok()) << message(whole) << "\n" << text;
    EXPECT_TRUE(got == *whole) << text;
    if (HasFailure()) break;
  }
  // The quick read is taken often enough for the comparison to mean something.
  EXPECT_GT(quick, 50);
}

// Real texts: read, put into a fresh document through the handles, written again, the same bytes;
// and so on a fork and on a replica made from the fork's snapshot.
TEST(FlowXmlRoundTrip, CorpusDocumentsWriteBackTheSameBytes) {
  for (std::string_view name : {"readme.vdoc", "fuzzing.vdoc", "pride-chapter-1.vdoc"}) {
    SCOPED_TRACE(name);
    std::string source = corpus::file(name);
    ASSERT_TRUE(source.ends_with("</document>\n"));
    source.pop_back();  // the line feed saving adds
    auto root = parse(source);
    ASSERT_TRUE(root.ok()) << to_string(root.error());
    IdSet seen;
    ASSERT_TRUE(validate_ids(*root, seen).ok());
    auto written = document_of(*root);
    ASSERT_TRUE(written.ok()) << to_string(written.error());
    EXPECT_GE(written->size(), 30u);

    FlowDoc d;
    ASSERT_THAT(flow_written::put(d.body, *written), IsOk());
    EXPECT_EQ(d.source(), source);
    const quom::QuomDoc fork = d.doc.fork().value();
    EXPECT_EQ(document(fork, std::nullopt), source);
    auto bytes = fork.export_(quom::ExportMode::Snapshot{});
    ASSERT_TRUE(bytes.ok());
    quom::QuomDoc replica;
    replica.config_text_style(flow::text_styles());
    ASSERT_THAT(replica.import_with_history_mode(*bytes, quom::InternalString(), false), IsOk());
    EXPECT_EQ(document(replica, std::nullopt), source);
  }
}

}  // namespace flow_xml_test_local
}  // namespace
}  // namespace tessavant::engine::xml
