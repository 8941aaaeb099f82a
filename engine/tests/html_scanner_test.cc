#include "engine/html_scanner.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/white_space.h"

namespace tessavant::engine::html {
namespace {
namespace html_scanner_test_local {

std::string message(const source::Error& e) {
  return to_string(e);
}

TEST(HtmlScanner, LinesEndOnlyAtLineFeeds) {
  Scanner s("ab\r\ncd\n\nx");
  EXPECT_EQ(s.line_starts, (std::vector<size_t>{0, 4, 7, 8}));
  struct Case {
    size_t at;
    size_t line;
  };
  const Case kCases[] = {{0, 1}, {2, 1}, {3, 1}, {4, 2}, {6, 2}, {7, 3}, {8, 4}, {9, 4}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.at);
    EXPECT_EQ(s.line(c.at), c.line);
  }
  Scanner flat("no breaks at all");
  for (size_t at = 0; at <= flat.text.size(); ++at) EXPECT_EQ(flat.line(at), 1u);
  EXPECT_EQ(message(s.error(7, "some message")), "line 3: some message");
}

TEST(HtmlScanner, ReadsStartTags) {
  using Attributes = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string_view tag;
    Attributes attributes;
    bool self_closing = false;
  };
  const Case kCases[] = {
      {"folded name, attribute as written", "<DIV Class=x>", "div", {{"Class", "x"}}},
      {"apostrophes keep quotes and >", "<a t='say \"hi\" >'>", "a", {{"t", "say \"hi\" >"}}},
      {"unquoted value keeps its /", "<a href=x/>", "a", {{"href", "x/"}}},
      {"self-closing", "<br/>", "br", {}, true},
      {"self-closing after an attribute", "<img src=\"x\" />", "img", {{"src", "x"}}, true},
      {"a / between attributes", "<a b / c>", "a", {{"b", ""}, {"c", ""}}},
      {"a name that would be empty", "<a =x>", "a", {{"=", ""}, {"x", ""}}},
      {"blanks around =", "<a b = \"v\" c\n=\tw>", "a", {{"b", "v"}, {"c", "w"}}},
      {"line breaks and references in a value", "<p t=\"x\ny &amp;\">", "p", {{"t", "x\ny &amp;"}}},
      {"duplicates kept", "<a x=1 X=2 x=3>", "a", {{"x", "1"}, {"X", "2"}, {"x", "3"}}},
      {"= inside an unquoted value", "<a b==c d=e=f>", "a", {{"b", "=c"}, {"d", "e=f"}}},
      {"empty values", "<a b= c=>", "a", {{"b", "c="}}},
      {"Unicode white space separates",
       "<a\u00a0b=1\u3000c='2'\u2028>",
       "a",
       {{"b", "1"}, {"c", "2"}}},
      {"non-breaking space ends an unquoted value", "<a b=x\u00a0y>", "a", {{"b", "x"}, {"y", ""}}},
      {"name up to >", "<section>", "section", {}},
      {"bytes that are not UTF-8 are ordinary", "<a\xff b=\xc2>", "a\xff", {{"b", "\xc2"}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string text = std::string(c.text) + "rest";
    Scanner s(text);
    auto tag = s.tag();
    ASSERT_TRUE(tag.ok()) << message(tag.error());
    EXPECT_EQ(tag->name, c.tag);
    EXPECT_EQ(tag->attributes, c.attributes);
    EXPECT_EQ(tag->start, 0u);
    EXPECT_EQ(tag->self_closing, c.self_closing);
    EXPECT_EQ(s.rest(), "rest");
  }
}

TEST(HtmlScanner, RefusesTagsThatNeverEnd) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case kCases[] = {
      {"x\n<a b", "line 2: <a> is never closed"},
      {"x\n<a b=", "line 2: <a> is never closed"},
      {"\n\n<Td", "line 3: <td> is never closed"},
      {"<a b/", "line 1: <a> is never closed"},
      {"<a t='x>\n\n", "line 1: an attribute of <a> is never closed"},
      {"x\n<a b=1 t=\"x>'", "line 2: an attribute of <a> is never closed"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    Scanner s(c.text);
    s.pos = c.text.find('<');
    auto tag = s.tag();
    ASSERT_FALSE(tag.ok());
    EXPECT_EQ(message(tag.error()), c.error);
  }
}

TEST(HtmlScanner, RequiredTags) {
  {
    Scanner s("<HTML Original=\"a.pptx\"><head>");
    auto html = s.open("html", {"original"});
    ASSERT_TRUE(html.ok()) << message(html.error());
    EXPECT_EQ(html->attributes.front().first, "Original");
    EXPECT_TRUE(s.open("head", {}).ok());
  }
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case kCases[] = {
      {"\n<html lang=en>", "line 2: <html> takes no lang attribute; style slides in <head>"},
      {"<html original=x LANG=en>",
       "line 1: <html> takes no LANG attribute; style slides in <head>"},
      {"text", "line 1: expected <html>"},
      {"< html>", "line 1: expected <html>"},
      {"<head>", "line 1: expected <html>, not <head>"},
      {"<html", "line 1: <html> is never closed"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    Scanner s(c.text);
    s.take(quom::is_white_space);
    auto tag = s.open("html", {"original"});
    ASSERT_FALSE(tag.ok());
    EXPECT_EQ(message(tag.error()), c.error);
  }
}

TEST(HtmlScanner, EndTagsAndNeedles) {
  {
    Scanner s("</SECTION class=x >after");
    ASSERT_TRUE(s.close("section").ok());
    EXPECT_EQ(s.rest(), "after");
  }
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case kCases[] = {
      {"<section>", "line 1: expected </section>"},
      {"</sectio>", "line 1: expected </section>"},
      {"\n</section", "line 2: </section is never closed"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    Scanner s(c.text);
    s.take(quom::is_white_space);
    auto closed = s.close("section");
    ASSERT_FALSE(closed.ok());
    EXPECT_EQ(message(closed.error()), c.error);
  }
  Scanner s("a\n<!doctype html\n\n");
  s.pos = 2;
  auto past = s.past(">", s.pos, "<!doctype");
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(message(past.error()), "line 2: <!doctype is never closed");
  s.pos = 0;
  ASSERT_TRUE(s.past("doc", 0, "x").ok());
  EXPECT_EQ(s.rest(), "type html\n\n");
}

TEST(HtmlScanner, SpaceRefusesComments) {
  Scanner s(" \t\u3000\n\u00a0<section>");
  ASSERT_TRUE(s.space().ok());
  EXPECT_TRUE(s.at_tag());
  EXPECT_EQ(s.rest(), "<section>");

  Scanner c("<p>\n  \n <!-- note -->");
  c.pos = 3;
  auto refused = c.space();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(message(refused.error()),
            "line 3: a comment here is not kept; put it inside an element");
}

TEST(HtmlScanner, AtTagAndStarts) {
  struct Case {
    std::string_view text;
    bool at_tag;
  };
  const Case kCases[] = {{"<a", true}, {"<Z>", true},   {"< a", false}, {"<1", false},
                         {"<", false}, {"</a>", false}, {"a<b", false}, {"<!x", false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Scanner(c.text).at_tag(), c.at_tag);
  }
  Scanner s("<!DocType html>");
  EXPECT_TRUE(s.starts("<!doctype"));
  EXPECT_FALSE(s.starts("<!doctype html>x"));
  EXPECT_FALSE(s.starts("<!-"));
}

// The content of the element whose start tag begins `text`.
quom::Result<Range, source::Error> content_of(Scanner& s) {
  Tag tag = QUOM_TRY(s.tag());
  return s.content(tag.name, tag.start);
}

TEST(HtmlScanner, ContentEndsAtTheElementsOwnEndTag) {
  struct Case {
    std::string_view name;
    std::string_view inner;
  };
  const Case kCases[] = {
      {"nested div, comment and script",
       "a<div>b<div/>c</div><!-- </div> --><script>if (x) \"</div>\"</script>d"},
      {"void elements without end tags", "<br><img src=x><hr>t<input></input>"},
      {"a < that begins nothing is text", "a < b <1 c <"},
      {"CDATA, declarations and processing instructions",
       "<![cdata[</div>]]><!x </p><?php echo 1 ?>"},
      {"self-closing own name", "<div/><DIV/>x"},
      {"other end tags", "</p></span x></ b>"},
      {"upper-case nesting", "<DIV>x</DIV >"},
      {"self-closing raw text is not raw", "<script/>x<p>y</p>"},
      {"raw text with upper-case end", "<TEXTAREA></div></TextArea>"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string text = "<div id=x>" + std::string(c.inner) + "</Div>tail";
    Scanner s(text);
    auto range = content_of(s);
    ASSERT_TRUE(range.ok()) << message(range.error());
    EXPECT_EQ(text.substr(range->start, range->end - range->start), c.inner);
    EXPECT_EQ(s.rest(), "tail");
  }
}

TEST(HtmlScanner, ContentThatNeverEnds) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case kCases[] = {
      {"\n<div>abc", "line 2: <div> is never closed"},
      {"<div>\n<div>x</div>", "line 1: <div> is never closed"},
      {"<div>\n<!-- x </div>", "line 2: a comment is never closed"},
      {"<div>\n\n<![CDATA[ </div>", "line 3: a CDATA section is never closed"},
      {"<div><!x\n", "line 1: a declaration is never closed"},
      {"<div><?x", "line 1: a declaration is never closed"},
      {"<div>\n</SPAN", "line 2: </span is never closed"},
      {"<div></div", "line 1: </div is never closed"},
      {"<div>\n<p t='x></div>", "line 2: an attribute of <p> is never closed"},
      {"<div>\n<script>x</div>", "line 2: <script> is never closed"},
      {"<div><style>\nx</style", "line 2: </style is never closed"},
      {"<title>a</titles>", "line 1: <title> is never closed"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    Scanner s(c.text);
    s.take(quom::is_white_space);
    auto range = content_of(s);
    ASSERT_FALSE(range.ok());
    EXPECT_EQ(message(range.error()), c.error);
  }
}

TEST(HtmlScanner, RawTextEnd) {
  const std::string text = "<script>a</scripts> b </SCRIPT\t>after";
  Scanner s(text);
  ASSERT_TRUE(s.tag().ok());
  auto end = s.raw_end("script", 0);
  ASSERT_TRUE(end.ok()) << message(end.error());
  EXPECT_EQ(*end, text.find("</SCRIPT"));
  EXPECT_EQ(s.rest(), "after");

  struct Case {
    std::string_view text;
    std::string_view rest;
  };
  const Case kCases[] = {{"x</script>y", "y"}, {"x</script/a>y", "y"}, {"x</script", ""}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    Scanner r(c.text);
    auto e = r.raw_end("script", 0);
    if (c.rest.empty()) {
      ASSERT_FALSE(e.ok());
      EXPECT_EQ(message(e.error()), "line 1: </script is never closed");
    } else {
      ASSERT_TRUE(e.ok());
      EXPECT_EQ(*e, 1u);
      EXPECT_EQ(r.rest(), c.rest);
    }
  }
}

TEST(HtmlScanner, ElementClasses) {
  for (std::string_view name : {"area", "base", "br", "col", "embed", "hr", "img", "input", "link",
                                "meta", "source", "track", "wbr"}) {
    EXPECT_TRUE(is_void(name)) << name;
    EXPECT_FALSE(is_raw_text(name)) << name;
  }
  for (std::string_view name : {"iframe", "noembed", "noframes", "noscript", "script", "style",
                                "textarea", "title", "xmp"}) {
    EXPECT_TRUE(is_raw_text(name)) << name;
    EXPECT_FALSE(is_void(name)) << name;
  }
  for (std::string_view name : {"div", "BR", "", "scripts", "head"}) {
    EXPECT_FALSE(is_void(name) || is_raw_text(name)) << name;
  }
}

// Linear scanning: deep nesting and huge values are read in one pass.
TEST(HtmlScanner, LargeInputsScanInOnePass) {
  constexpr size_t kDepth = 1'000'000;
  std::string nested;
  for (size_t i = 0; i < kDepth; ++i) nested += "<div>";
  for (size_t i = 0; i < kDepth; ++i) nested += "</div>";
  Scanner s(nested);
  auto range = content_of(s);
  ASSERT_TRUE(range.ok());
  EXPECT_EQ(range->end, nested.size() - 6);

  const std::string value(10'000'000, 'v');
  const std::string tag = "<div title=\"" + value + "\">";
  Scanner t(tag);
  auto read = t.tag();
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->attributes.front().second.size(), value.size());
}

}  // namespace html_scanner_test_local
}  // namespace
}  // namespace tessavant::engine::html
