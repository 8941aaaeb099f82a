#include "engine/text_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace tessavant::engine::escape {
namespace {

constexpr std::string_view kFffd = "\uFFFD";

// Each input through the four escapes: XML element content, XML attribute value, XML characters
// alone, HTML.
TEST(TextEscape, Table) {
  struct Case {
    std::string_view name;
    std::string input;
    std::string text;
    std::string attribute;
    std::string characters;
    std::string html;
  };
  const Case kCases[] = {
      {"plain", "abc 123", "abc 123", "abc 123", "abc 123", "abc 123"},
      {"markup", "a&b<c>d", "a&amp;b&lt;c&gt;d", "a&amp;b&lt;c&gt;d", "a&b<c>d",
       "a&amp;b&lt;c&gt;d"},
      {"quotes", "\"it's\"", "&quot;it's&quot;", "&quot;it's&quot;", "\"it's\"",
       "&quot;it's&quot;"},
      {"end of a CDATA section", "x]]>y", "x]]&gt;y", "x]]&gt;y", "x]]>y", "x]]&gt;y"},
      {"white space", "a\tb\nc\rd", "a\tb\nc&#13;d", "a&#9;b&#10;c&#13;d", "a\tb\nc\rd",
       "a\tb\nc&#13;d"},
      {"NUL", std::string("a\0b", 3), "a\uFFFDb", "a\uFFFDb", "a\uFFFDb", "a\uFFFDb"},
      {"escape and unit separator", "\x1b[\x1f", "\uFFFD[\uFFFD", "\uFFFD[\uFFFD", "\uFFFD[\uFFFD",
       "\uFFFD[\uFFFD"},
      {"form feed, which HTML takes as white space", "a\fb", "a\uFFFDb", "a\uFFFDb", "a\uFFFDb",
       "a\fb"},
      {"U+FFFE and U+FFFF", "\xEF\xBF\xBE\xEF\xBF\xBF", "\uFFFD\uFFFD", "\uFFFD\uFFFD",
       "\uFFFD\uFFFD", "\uFFFD\uFFFD"},
      {"DEL and a C1 control, which XML 1.0 allows", "\x7F\xC2\x85", "\x7F\xC2\x85", "\x7F\xC2\x85",
       "\x7F\xC2\x85", "\uFFFD\uFFFD"},
      {"noncharacters XML allows", "\xEF\xB7\x90\xF0\x9F\xBF\xBE", "\xEF\xB7\x90\xF0\x9F\xBF\xBE",
       "\xEF\xB7\x90\xF0\x9F\xBF\xBE", "\xEF\xB7\x90\xF0\x9F\xBF\xBE", "\uFFFD\uFFFD"},
      {"a lone surrogate's three bytes", "a\xED\xA0\x80z", "a\uFFFD\uFFFD\uFFFDz",
       "a\uFFFD\uFFFD\uFFFDz", "a\uFFFD\uFFFD\uFFFDz", "a\uFFFD\uFFFD\uFFFDz"},
      {"a cut sequence at the end", "é\xC3", "é\uFFFD", "é\uFFFD", "é\uFFFD", "é\uFFFD"},
      {"other characters", "Größe € 😀 \u2028", "Größe € 😀 \u2028", "Größe € 😀 \u2028",
       "Größe € 😀 \u2028", "Größe € 😀 \u2028"},
  };
  const XmlRules kEveryRule[] = {kXmlText, kXmlAttribute, XmlRules{},
                                 XmlRules{.apostrophe = true, .char_element = true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const XmlRules& rules : kEveryRule) {
      const std::string appended = xml(c.input, rules);
      EXPECT_EQ(xml_size(c.input, rules), appended.size());
      // Written into room of exactly the measured size, with a guard byte after it.
      std::string placed(appended.size() + 1, '#');
      EXPECT_EQ(write_xml(placed.data(), c.input, rules) - placed.data(),
                static_cast<ptrdiff_t>(appended.size()));
      EXPECT_EQ(placed, appended + "#");
    }
    EXPECT_EQ(xml(c.input, kXmlText), c.text);
    EXPECT_EQ(xml(c.input, kXmlAttribute), c.attribute);
    EXPECT_EQ(xml_characters(c.input), c.characters);
    EXPECT_EQ(html(c.input), c.html);
  }
}

// No XML escape lets a character through that XML 1.0 forbids, whatever the rules.
TEST(TextEscape, EveryControlCharacter) {
  for (char32_t c = 0; c < 0x20; ++c) {
    SCOPED_TRACE(static_cast<uint32_t>(c));
    const std::string input = {'<', static_cast<char>(c), '>'};
    const bool white_space = c == '\t' || c == '\n' || c == '\r';
    for (const XmlRules& rules : {kXmlText, kXmlAttribute, XmlRules{.apostrophe = true}}) {
      const std::string out = xml(input, rules);
      for (char b : out) {
        const auto u = static_cast<unsigned char>(b);
        EXPECT_TRUE(u >= 0x20 || u == '\t' || u == '\n') << out;
      }
      if (!white_space) {
        EXPECT_EQ(out, "&lt;" + std::string(kFffd) + "&gt;");
      }
    }
  }
}

TEST(TextEscape, NativeChoices) {
  EXPECT_EQ(xml("a'b", XmlRules{.apostrophe = true}), "a&apos;b");
  EXPECT_EQ(xml("\"a\"", XmlRules{}), "\"a\"");
  EXPECT_EQ(xml("a\x1b\xEF\xBF\xBF\xFF", XmlRules{.char_element = true}),
            "a<char code=\"1b\"/><char code=\"ffff\"/>\uFFFD");
  std::string out = "x";
  append_xml(out, "<", kXmlText);
  append_html(out, ">");
  EXPECT_EQ(out, "x&lt;&gt;");
}

}  // namespace
}  // namespace tessavant::engine::escape
