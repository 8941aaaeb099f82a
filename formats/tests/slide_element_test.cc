#include "formats/slide_element.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/deck.h"
#include "formats/import.h"

namespace tessavant::formats::read {
namespace {
namespace slide_element_test_local {

// The element of a plain text frame at the origin, so that a case shows only its body.
std::string body(std::string_view paragraphs) {
  const std::string line =
      slide_element("text", std::nullopt, {0, 0, 10, 10}, std::nullopt, paragraphs);
  constexpr std::string_view kHead =
      "<div data-role=\"text\" style=\"left: 0px; top: 0px; width: 10px; height: 10px\">";
  constexpr std::string_view kTail = "</div>\n";
  if (!line.starts_with(kHead) || !line.ends_with(kTail)) {
    ADD_FAILURE() << line;
    return line;
  }
  return line.substr(kHead.size(), line.size() - kHead.size() - kTail.size());
}

TEST(SlideElement, ExactLine) {
  EXPECT_EQ(slide_element("text", std::nullopt, {12.344f, 0, 0.5f, 20}, std::nullopt,
                          "<p><span>Hi</span></p>"),
            "<div data-role=\"text\" style=\"left: 12.34px; top: 0px; width: 1px; height: "
            "20px\"><p>Hi</p></div>\n");
}

TEST(SlideElement, Geometry) {
  struct Case {
    Box box;
    std::string_view style;
  };
  const Case kCases[] = {
      {{12.346f, -3.999f, 100, 50}, "left: 12.35px; top: -4px; width: 100px; height: 50px"},
      {{68.5669f, 68.5648f, 342.836f, 102.847f},
       "left: 68.57px; top: 68.56px; width: 342.84px; height: 102.85px"},
      // Sizes below one pixel, negative ones included, are raised to one after rounding.
      {{0, 0, 0.994f, -5}, "left: 0px; top: 0px; width: 1px; height: 1px"},
      {{0, 0, 0.996f, 1.006f}, "left: 0px; top: 0px; width: 1px; height: 1.01px"},
      // No exponent, however large.
      {{1e20f, 0, 1, 1}, "left: 100000002004087734272px; top: 0px; width: 1px; height: 1px"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.style);
    EXPECT_EQ(slide_element("text", std::nullopt, c.box, std::nullopt, ""),
              fmt::format("<div data-role=\"text\" style=\"{}\"></div>\n", c.style));
  }
}

TEST(SlideElement, KindAndFill) {
  struct Case {
    std::string_view role;
    std::optional<std::string_view> kind;
    std::optional<std::string_view> fill;
    std::string_view line;
  };
  constexpr std::string_view kBox = "left: 1px; top: 2px; width: 3px; height: 4px";
  const Case kCases[] = {
      {"text", "ellipse", "#ff0000",
       "<div data-anchor=\"middle\" data-role=\"text\" style=\"{}; background: #ff0000; "
       "border-radius: 50%\"></div>\n"},
      {"title", "rect", std::nullopt,
       "<div data-anchor=\"middle\" data-role=\"title\" style=\"{}\"></div>\n"},
      {"body", std::nullopt, "#00ff00",
       "<div data-role=\"body\" style=\"{}; background: #00ff00\"></div>\n"},
      // Fills come from files: one that could end the attribute is escaped.
      {"text", std::nullopt, "red\" onclick=\"x",
       "<div data-role=\"text\" style=\"{}; background: red&quot; onclick=&quot;x\"></div>\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(slide_element(c.role, c.kind, {1, 2, 3, 4}, c.fill, ""),
              fmt::format(fmt::runtime(c.line), kBox));
  }
}

TEST(SlideElement, Body) {
  struct Case {
    std::string_view name;
    std::string_view paragraphs;
    std::string_view html;
  };
  const Case kCases[] = {
      {"lists",
       R"(<p list="bullet"><span>a</span></p><p list="bullet"><span>b</span></p>)"
       R"(<p list="number"><span>c</span></p>)",
       "<ul><li>a</li><li>b</li></ul><ol><li>c</li></ol>"},
      {"a plain paragraph closes the list",
       R"(<p list="number"><span>a</span></p><p><span>b</span></p><p list="x"><span>c</span></p>)",
       "<ol><li>a</li></ol><p>b</p><ul><li>c</li></ul>"},
      {"empty span", "<p><span></span></p>", "<p><br></p>"},
      {"empty paragraph", "<p/><p><b>ignored</b></p>", "<p><br></p><p><br></p>"},
      {"marks", R"(<p><span bold="true" italic="true" color="#ff0000" size="24">x</span></p>)",
       R"(<p><b><i><span style="color: #ff0000; font-size: 24px">x</span></i></b></p>)"},
      {"every mark and a link",
       R"(<p><span strike="true" underline="true" family="mono" link="https://e.x/?a=1&amp;b">)"
       R"(x</span></p>)",
       R"(<p><a href="https://e.x/?a=1&amp;b"><u><s><span style="font-family: 'JetBrains Mono'">)"
       R"(x</span></s></u></a></p>)"},
      {"families", R"(<p><span family="serif">a</span><span family="sans">b</span></p>)",
       R"(<p><span style="font-family: Petrona">a</span>b</p>)"},
      {"marks other than true", R"(<p><span bold="1" italic="false">a</span></p>)", "<p>a</p>"},
      {"line separator", "<p><span>a\u2028b</span>c\u2028d</p>", "<p>a<br>bc\u2028d</p>"},
      {"escapes", "<p><span>a &lt;b&gt; &amp; \"c\"</span> &amp;</p>",
       "<p>a &lt;b&gt; &amp; &quot;c&quot; &amp;</p>"},
      // Characters HTML reads as errors in its input, which an imported text may hold.
      {"control characters and noncharacters",
       "<p><span link=\"a\x1b\">b\x01\x7f\xEF\xBF\xBF\f</span>\x1b</p>",
       "<p><a href=\"a\uFFFD\">b\uFFFD\uFFFD\uFFFD\f</a>\uFFFD</p>"},
      {"align", R"(<p align="end"><span>a</span></p><p align="center" list="bullet"/>)",
       R"(<p style="text-align: right">a</p><ul><li style="text-align: center"><br></li></ul>)"},
      {"other elements and text between paragraphs", "x<q/><p><span>a</span></p>\n", "<p>a</p>"},
      {"not well-formed", "<p><span>a</p>", ""},
      {"no paragraphs", "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(body(c.paragraphs), c.html);
  }
}

// What the writer makes is what the deck holds once the source is loaded.
TEST(SlideElement, LoadsIntoADeck) {
  const std::string paragraphs =
      R"(<p list="bullet"><span bold="true" color="#336699" size="18">One</span></p>)"
      R"(<p align="center"><span link="https://example.com/a?b&amp;c">Two</span></p>)"
      "<p><span>x\u2028y</span></p>";
  std::string source(kDeckHead);
  source += "<section>\n";
  source += slide_element("title", "ellipse", {10.004f, 20, 300.5f, 40.25f}, "#ff0000", paragraphs);
  source += slide_element("text", std::nullopt, {0, 500, 960, 40}, std::nullopt, "");
  source += "</section>\n<section>\n</section>\n</body>\n</html>";
  auto imported = loaded(source, {"w"});
  ASSERT_TRUE(imported.ok()) << imported.error();
  EXPECT_EQ(imported->warnings, std::vector<std::string>{"w"});
  ASSERT_EQ(imported->document.kind(), engine::Kind::Slides);
  const auto deck = engine::deck::read(imported->document.slides());
  ASSERT_EQ(deck.size(), 2u);
  EXPECT_TRUE(deck[1].elements.empty());
  ASSERT_EQ(deck[0].elements.size(), 2u);
  const engine::deck::Element& first = deck[0].elements[0];
  EXPECT_EQ(first.tag, "div");
  EXPECT_EQ(first.attributes, (engine::deck::Attributes{
                                  {"data-anchor", "middle"},
                                  {"data-role", "title"},
                                  {"style", "background: #ff0000; border-radius: 50%"},
                              }));
  EXPECT_EQ(first.frame, (engine::deck::Frame{10, 20, 310.5f, 60.25f}));
  EXPECT_EQ(first.text.to_string(),
            R"(<ul><li><b><span style="color: #336699; font-size: 18px">One</span></b></li></ul>)"
            R"(<p style="text-align: center"><a href="https://example.com/a?b&amp;c">Two</a></p>)"
            "<p>x<br>y</p>");
  EXPECT_EQ(deck[0].elements[1].text.to_string(), "");
  EXPECT_EQ(deck[0].elements[1].attributes.at("data-role"), "text");

  // A deck source the engine's reader refuses is a refusal with its message, warnings dropped.
  auto refused = loaded(std::string(kDeckHead) + "<p>x</p>\n</body>\n</html>", {"w"});
  ASSERT_FALSE(refused.ok());
  ASSERT_NE(refused.error().unsupported(), nullptr);
  EXPECT_EQ(refused.error().unsupported()->reasons,
            std::vector<std::string>{
                "content outside the native model: line 6: the body holds a <section> per "
                "slide, not <p>"});
}

}  // namespace slide_element_test_local
}  // namespace
}  // namespace tessavant::formats::read
