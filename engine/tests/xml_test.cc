#include "engine/xml.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace tessavant::engine::xml {
namespace {
namespace xml_test_local {

std::string error_of(std::string_view text) {
  auto r = parse(text);
  if (r.ok()) return "(accepted)";
  return source::to_string(r.error());
}

// A text and what reading it gives: its error, or "(accepted)".
struct Outcome {
  std::string_view text;
  std::string_view error;
};

void expect_outcomes(std::span<const Outcome> cases) {
  for (const Outcome& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(error_of(c.text), c.error);
  }
}

std::string nested(size_t depth, std::string_view inner) {
  std::string s;
  for (size_t i = 0; i < depth; ++i) s += "<e>";
  s += inner;
  for (size_t i = 0; i < depth; ++i) s += "</e>";
  return s;
}

const std::string& only_text(const Element& e) {
  EXPECT_EQ(e.children.size(), 1u);
  static const std::string kNone = "(no text)";
  if (e.children.size() != 1 || !e.children[0].text()) return kNone;
  return *e.children[0].text();
}

TEST(XmlParse, TreeLinesAndRanges) {
  const std::string text =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<doc a='1'>\n"
      "  <p\n     id=\"x\">one<!-- gone -->two</p>\n"
      "  <br/>\n"
      "</doc >\n<!-- after -->\n";
  auto root = parse(text);
  ASSERT_TRUE(root.ok()) << root.error();
  EXPECT_EQ(root->name, "doc");
  EXPECT_EQ(root->line, 2u);
  EXPECT_EQ(root->attribute("a"), "1");
  EXPECT_EQ(text.substr(root->start, root->end - root->start).substr(0, 4), "<doc");
  EXPECT_TRUE(text.substr(0, root->end).ends_with("</doc >"));
  ASSERT_EQ(root->children.size(), 5u);  // text, p, text, br, text
  const Element* p = root->children[1].element();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->line, 3u);  // the line of its "<", not of its ">"
  EXPECT_EQ(only_text(*p), "onetwo");
  EXPECT_EQ(text.substr(p->start, p->end - p->start), "<p\n     id=\"x\">one<!-- gone -->two</p>");
  const Element* br = root->children[3].element();
  ASSERT_NE(br, nullptr);
  EXPECT_EQ(br->line, 5u);
  EXPECT_EQ(text.substr(br->start, br->end - br->start), "<br/>");
  EXPECT_EQ(*root->children[4].text(), "\n");
}

TEST(XmlParse, RootsAndEmptiness) {
  const Outcome kCases[] = {
      {"  <!-- only a comment -->\n", "the XML is empty"},
      {"", "the XML is empty"},
      {"<?xml version=\"1.0\"?>", "the XML is empty"},
      {"<a/>\n  <!-- c -->\n", "(accepted)"},
      {"<a/>\n\n<b/>", "line 3: the XML has one root"},
      {"<a></a>\n<b\n></b>", "line 2: the XML has one root"},
      {"x<a/>", "line 1: text outside the source root"},
      {"<a/>\n\ny", "line 1: text outside the source root"},  // the text event begins after "/>"
      {"&amp;<a/>", "line 1: character reference outside the source root"},
      {"<a>\n<b>", "line 2: <b> is never closed"},
      {"<a>", "line 1: <a> is never closed"},
      {"<![CDATA[x]]><a/>", "CDATA belongs inside a paragraph and holds XML characters only"},
      {"<a><![CDATA[\x01]]></a>", "CDATA belongs inside a paragraph and holds XML characters only"},
      {"<!DOCTYPE d [<!ENTITY e \"x\">]><d>&e;</d>",
       "document types and external entities are not part of Tessavant source"},
      {"<d/><!doctype d", "document types and external entities are not part of Tessavant source"},
      {"<a>\xFF</a>", "line 1: the text is not UTF-8"},
  };
  expect_outcomes(kCases);
}

TEST(XmlParse, NestingLimit) {
  EXPECT_TRUE(parse(nested(16, "")).ok());
  EXPECT_TRUE(parse(nested(16, "<leaf/>")).ok());
  EXPECT_EQ(error_of(nested(16, "<e></e>")), "the XML is nested too deeply");
  EXPECT_EQ(error_of(nested(17, "")), "the XML is nested too deeply");
}

TEST(XmlParse, AttributeValues) {
  auto root = parse("<a x=\"1&#10;2\n3\r\n4&#9;5\t6\" y='&lt;&quot;&apos;&#x41;' z=\"\"/>");
  ASSERT_TRUE(root.ok()) << root.error();
  EXPECT_EQ(root->attribute("x"), "1\n2 3 4\t5 6");
  EXPECT_EQ(root->attribute("y"), "<\"'A");
  EXPECT_EQ(root->attribute("z"), "");
  EXPECT_EQ(root->attribute("w"), std::nullopt);

  const Outcome kCases[] = {
      {"<a\nx=\"\x01\"/>", "line 1: attributes cannot hold XML control characters"},
      {"<a x=\"&#x1b;\"/>", "line 1: attributes cannot hold XML control characters"},
      {"<a x=\"\xEF\xBF\xBF\"/>", "line 1: attributes cannot hold XML control characters"},
      {"<a x=\"&nbsp;\"/>", "line 1: &nbsp; is not a character"},
      {"<a x=\"&#0;\"/>", "line 1: &#0; is not a character"},
      {"<a x=\"a & b\"/>",
       "line 1: ill-formed document: entity or character reference not closed: `;` not found "
       "before end of input"},
      {"<a x=\"1\" x=\"2\"/>",
       "line 1: position 9: duplicated attribute, previous declaration at position 3"},
      {"<a x=1/>", "line 1: position 5: attribute value must be enclosed in `\"` or `'`"},
      {"\xEF\xBB\xBF<a\n x=1/>",
       "line 1: position 9: attribute value must be enclosed in `\"` or `'`"},
      {"<a x/>", "line 1: position 4: attribute key must be directly followed by `=` or space"},
      {"<a x y=\"1\"/>",
       "line 1: position 5: attribute key must be directly followed by `=` or space"},
      {"<a x= >", "line 1: position 6: `=` must be followed by an attribute value"},
      {"<a x=\"1/>", "line 1: position 5: missing closing quote `\"` in attribute value"},
      {"<a\nx='1/>", "line 1: position 5: missing closing quote `'` in attribute value"},
      {"<a x=\"<>\"y=\"2\"/>", "(accepted)"},
      {"<a =\"1\"/>", "line 1: position 3: attribute name expected"},
      {"<a / >", "line 1: position 3: attribute name expected"},
  };
  expect_outcomes(kCases);
}

TEST(XmlParse, ManyAttributesFindTheDuplicate) {
  std::string text = "<a";
  for (int i = 0; i < 40; ++i) text += " k" + std::to_string(i) + "=\"v\"";
  EXPECT_TRUE(parse(text + "/>").ok());
  const size_t second = text.size() + 1;
  text += " k7=\"v\"/>";
  EXPECT_EQ(
      error_of(text),
      "line 1: position " + std::to_string(second) +
          ": duplicated attribute, previous declaration at position 52");  // k7 is the eighth pair
}

TEST(XmlParse, TextAndReferences) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string_view result;  // the root's text, or the error
  };
  const Case kCases[] = {
      {"hex control", "<p>&#x1b;</p>",
       "line 1: XML cannot contain this character; use <char code=\"1b\"/>"},
      {"fffe", "<p>&#65534;</p>",
       "line 1: XML cannot contain this character; use <char code=\"fffe\"/>"},
      {"zero", "<p>&#0;</p>", "line 1: &#0; is not a character"},
      {"surrogate", "<p>&#xD800;</p>", "line 1: &#xD800; is not a character"},
      {"too large", "<p>&#x110000;</p>", "line 1: &#x110000; is not a character"},
      {"huge", "<p>&#99999999999999999999;</p>",
       "line 1: &#99999999999999999999; is not a character"},
      {"upper X", "<p>&#X41;</p>", "line 1: &#X41; is not a character"},
      {"sign", "<p>&#+65;</p>", "line 1: &#+65; is not a character"},
      {"empty", "<p>&;</p>", "line 1: &; is not a character"},
      {"nbsp", "<p>\n&nbsp;</p>", "line 2: &nbsp; is not a character"},
      {"cr reference stays", "<p>a&#13;b</p>", "a\rb"},
      {"crlf", "<p>a\r\nb\rc</p>", "a\nb\nc"},
      {"predefined", "<p>&lt;&gt;&amp;&apos;&quot;&#65;&#x42;&#x6a;</p>", "<>&'\"ABj"},
      {"literal control", "<p>a\x1b</p>", "XML control characters use <char code=\"hex\"/>"},
      {"literal fffe", "<p>\xEF\xBF\xBE</p>", "XML control characters use <char code=\"hex\"/>"},
      {"bare ampersand", "<p>\nfish & chips; </p>",
       "line 2: ill-formed document: entity or character reference not closed: `;` not found "
       "before end of input"},
      {"cdata", "<p>a<![CDATA[<b>&amp;\r\n]]>c</p>", "a<b>&amp;\nc"},
      {"comment joins", "<p>a<!-- x -->b<?pi x?>c</p>", "abc"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = parse(c.text);
    if (r.ok()) {
      EXPECT_EQ(only_text(*r), c.result);
    } else {
      EXPECT_EQ(source::to_string(r.error()), c.result);
    }
  }
}

TEST(XmlParse, PullParserErrors) {
  const Outcome kCases[] = {
      {"<a></b>", "line 1: ill-formed document: expected `</a>`, but `</b>` was found"},
      {"</a>", "line 1: ill-formed document: close tag `</a>` does not match any open tag"},
      {"<a/>\n</a>", "line 2: ill-formed document: close tag `</a>` does not match any open tag"},
      {"<d><!-- x",
       "line 1: syntax error: comment not closed: `-->` not found before end of input"},
      {"<d>\n<![CDATA[x",
       "line 2: syntax error: CDATA not closed: `]]>` not found before end of input"},
      {"<d><?pi",
       "line 1: syntax error: processing instruction not closed: `?>` not found before end of "
       "input"},
      {"<?xml version=\"1.0\"",
       "line 1: syntax error: XML declaration not closed: `?>` not found before end of input"},
      {"<?xml encoding=\"UTF-8\"?><d/>",
       "line 1: ill-formed document: an XML declaration does not contain `version` attribute"},
      {"<d>\n<e", "line 2: syntax error: tag not closed: `>` not found before end of input"},
      {"<d></d", "line 1: syntax error: tag not closed: `>` not found before end of input"},
      {"<d><", "line 1: syntax error: tag not closed: `>` not found before end of input"},
      {"<d>< e/></d>", "line 1: syntax error: unknown or missed symbol in markup"},
      {"<d><!ENTITY x></d>", "line 1: syntax error: unknown or missed symbol in markup"},
      {"<d\x01/>", "line 1: syntax error: unknown or missed symbol in markup"},
  };
  expect_outcomes(kCases);
  auto spaced = parse("<a></a \n>");
  ASSERT_TRUE(spaced.ok());
  EXPECT_EQ(spaced->end, 9u);
}

TEST(XmlParse, HostileInputsStayLinear) {
  const auto started = std::chrono::steady_clock::now();
  std::string opens;
  for (int i = 0; i < 1'000'000; ++i) opens += "<a>";
  EXPECT_EQ(error_of(opens), "the XML is nested too deeply");
  std::string many_empty = "<r>";
  for (int i = 0; i < 200'000; ++i) many_empty += "<a/>\n";
  many_empty += "</r>";
  auto wide = parse(many_empty);
  ASSERT_TRUE(wide.ok());
  EXPECT_EQ(wide->children.size(), 400'000u);
  EXPECT_EQ(wide->children[399'998].element()->line, 200'000u);
  const std::string big(10'000'000, 'v');
  auto attr = parse("<a x=\"" + big + "\"/>");
  ASSERT_TRUE(attr.ok());
  EXPECT_EQ(attr->attribute("x")->size(), big.size());
  EXPECT_EQ(error_of("<a x=\"" + big),
            "line 1: position 5: missing closing quote `\"` in attribute value");
  EXPECT_EQ(error_of("<a>&" + big + "</a>"),
            "line 1: ill-formed document: entity or character reference not closed: `;` not found "
            "before end of input");
  std::string lines(1'000'000, '\n');
  EXPECT_EQ(error_of(lines + "<a>"), "line 1000001: <a> is never closed");
  // Every cut of a small document is refused or read, never more.
  const std::string doc = "<d a=\"1&amp;\"><p id=\"x\">t&lt;<!--c--><![CDATA[z]]></p><q/></d>";
  for (size_t n = 0; n <= doc.size(); ++n) (void)parse(doc.substr(0, n));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(XmlElement, OnlyAttributesAndIds) {
  auto root = parse(
      "<d id=\"a\">\n<span id=\"s\" bold=\"true\"/>\n<p id=\"b\"><q id=\"c\"/></p><r "
      "id=\"c\"/></d>");
  ASSERT_TRUE(root.ok());
  const Element& span = *root->children[1].element();
  EXPECT_TRUE(span.only_attributes({"id", "bold"}).ok());
  auto refused = span.only_attributes(
      {"bold", "italic", "underline", "strike", "link", "color", "family", "size"});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(source::to_string(refused.error()),
            "line 2: <span> has no attribute id; it takes bold, italic, underline, strike, link, "
            "color, family, size");

  EXPECT_EQ(by_id(*root, "a"), &*root);
  EXPECT_EQ(by_id(*root, "c")->name, "q");  // pre-order: the nested one comes first
  EXPECT_EQ(by_id(*root, "zz"), nullptr);

  IdSet seen;
  auto twice = validate_ids(*root, seen);
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(source::to_string(twice.error()), "line 3: id c appears twice");

  for (std::string_view bad : {"", "1a", "a b"}) {
    SCOPED_TRACE(bad);
    auto e = parse("<d>\n<p id=\"" + std::string(bad) + "\"/></d>");
    ASSERT_TRUE(e.ok());
    IdSet fresh;
    auto r = validate_ids(*e, fresh);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(source::to_string(r.error()),
              "line 2: id must start with a letter and contain letters, digits, -, _ or .");
  }
}

TEST(XmlWrite, EscapeTable) {
  struct Case {
    char32_t c;
    std::string_view text;
    std::string_view attribute;
  };
  const Case kCases[] = {
      {U'&', "&amp;", "&amp;"},
      {U'<', "&lt;", "&lt;"},
      {U'>', "&gt;", "&gt;"},
      {U'\r', "&#13;", "&#13;"},
      {U'\n', "\n", "&#10;"},
      {U'\t', "\t", "&#9;"},
      {U'"', "\"", "&quot;"},
      {U'\'', "'", "'"},
      {U'a', "a", "a"},
      {U'é', "é", "é"},
      {0x1B, "<char code=\"1b\"/>", "\uFFFD"},
      {0, "<char code=\"0\"/>", "\uFFFD"},
      {0xFFFF, "<char code=\"ffff\"/>", "\uFFFD"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.c));
    EXPECT_EQ(escape(c.c, false), c.text);
    EXPECT_EQ(escape(c.c, true), c.attribute);
  }
  std::string text, attribute;
  append_escaped(text, "a<b&\"c\"", false);
  append_escaped(attribute, "a<b&\"c\"", true);
  EXPECT_EQ(text, "a&lt;b&amp;\"c\"");
  EXPECT_EQ(attribute, "a&lt;b&amp;&quot;c&quot;");
  std::string mixed;
  append_escaped(mixed, "x\x01\xEF\xBF\xBEy\xFF", false);
  EXPECT_EQ(mixed, "x<char code=\"1\"/><char code=\"fffe\"/>y\uFFFD");
}

TEST(XmlWrite, AttributesFromValues) {
  const quom::ContainerID list = quom::ContainerID::Root{"l", quom::ContainerType::List};
  const ValuePair kPairs[] = {
      {"size", quom::QuomValue(12.0)},
      {"half", quom::QuomValue(0.5)},
      {"big", quom::QuomValue(1e21)},
      {"n", quom::QuomValue(int64_t{-3})},
      {"bold", quom::QuomValue(true)},
      {"italic", quom::QuomValue(false)},
      {"absent", std::nullopt},
      {"null", quom::QuomValue()},
      {"bin", quom::QuomValue(quom::Bytes{1, 2})},
      {"list", quom::QuomValue(quom::QuomList{1})},
      {"map", quom::QuomValue(quom::QuomMap{{"k", 1}})},
      {"child", quom::QuomValue(list)},
      {"link", quom::QuomValue("a\"b\n\x02")},
  };
  EXPECT_EQ(attributes(kPairs),
            " size=\"12\" half=\"0.5\" big=\"1000000000000000000000\" n=\"-3\" bold=\"true\" "
            "link=\"a&quot;b&#10;\uFFFD\"");
  EXPECT_EQ(pairs(kPairs).size(), 6u);
  EXPECT_EQ(attributes({}), "");
  // What the writer makes reads back as the value.
  auto back = parse("<a" + attributes(std::span(kPairs).last(1)) + "/>");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->attribute("link"), "a\"b\n\uFFFD");
}

}  // namespace xml_test_local
}  // namespace
}  // namespace tessavant::engine::xml
