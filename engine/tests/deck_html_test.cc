#include "engine/deck_html.h"

#include <gtest/gtest.h>

#include <random>

#include "engine/html_balanced.h"
#include "engine/roots.h"
#include "quom-internal/quom/commit_options.h"
#include "quom-internal/txn/transaction.h"

namespace tessavant::engine::html {
namespace {
namespace deck_html_test_local {

using quom::api::QuomMap;
using quom::api::QuomMovableList;

// A document with auto-commit on.
struct DeckDoc {
  quom::QuomDoc doc;
  QuomMovableList slides;

  DeckDoc() : slides(*doc.try_get_movable_list("slides")) { doc.start_auto_commit(); }

  QuomMap slide(deck::SlideLayout layout = deck::SlideLayout::Blank) {
    return deck::insert_slide(slides, slides.len(), layout).value();
  }
  static QuomMovableList elements(const QuomMap& slide) {
    return QuomMovableList(
        *slide.handler().get_("elements")->as_handler()->get_if<quom::MovableListHandler>());
  }
  static QuomMap element(const QuomMap& slide, const deck::NewElement& element) {
    QuomMovableList list = elements(slide);
    return deck::insert_element(list, list.len(), element).value();
  }
};

// A source with the skeleton around `body` (which ends its lines); slides begin on line 6.
std::string with_body(std::string_view body) {
  return "<!doctype html>\n<html>\n<head>\n</head>\n<body>\n" + std::string(body) +
         "</body>\n</html>";
}

std::string message(const quom::Result<Source, source::Error>& r) {
  if (r.ok()) return "ok";
  return to_string(r.error());
}

TEST(DeckHtml, FreshDeckWritesItsSkeletonAndReadsBack) {
  DeckDoc d;
  d.slide(deck::SlideLayout::Title);
  const std::vector<deck::Slide> deck = deck::read(d.slides);
  const std::string text = of(d.doc, std::nullopt);
  const std::string expected =
      "<!doctype html>\n<html>\n<head>\n</head>\n<body>\n"
      "<section id=\"" +
      deck[0].id + "\">\n" + "<div id=\"" + deck[0].elements[0].id +
      "\" data-anchor=\"bottom\" data-role=\"title\" style=\"left: 80px; top: 150px; width: "
      "800px; height: 140px\"></div>\n"
      "<div id=\"" +
      deck[0].elements[1].id +
      "\" data-role=\"subtitle\" style=\"left: 80px; top: 300px; width: 800px; height: "
      "80px\"></div>\n"
      "</section>\n</body>\n</html>";
  EXPECT_EQ(text, expected);

  auto source = parse(text);
  ASSERT_TRUE(source.ok()) << to_string(source.error());
  ASSERT_EQ(source->slides.size(), 1u);
  const SourceSlide& slide = source->slides[0];
  EXPECT_EQ(slide.id, deck[0].id);
  EXPECT_EQ(text.substr(slide.start, slide.end - slide.start), section(deck[0]));
  ASSERT_EQ(slide.elements.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const SourceElement& e = slide.elements[i];
    EXPECT_EQ(e.frame, deck[0].elements[i].frame);
    EXPECT_EQ(e.id, deck[0].elements[i].id);
    EXPECT_EQ(e.tag, "div");
    EXPECT_EQ(e.line, 7 + i);
    EXPECT_EQ(e.attributes, deck[0].elements[i].attributes);
    EXPECT_TRUE(text.substr(e.start).starts_with("<div id=")) << e.start;
    EXPECT_TRUE(text.substr(0, e.end).ends_with("></div>")) << e.end;
  }

  // Written again from what was read, through a new deck holding the read values.
  DeckDoc again;
  QuomMap map = again.slide();
  ASSERT_TRUE(map.insert("id", *slide.id).ok());
  for (const SourceElement& e : slide.elements) {
    QuomMap element = again.element(map, deck::NewElement{e.tag, e.html, e.attributes, e.frame});
    ASSERT_TRUE(element.insert("id", *e.id).ok());
  }
  EXPECT_EQ(of(again.doc, std::nullopt), text);
}

TEST(DeckHtml, ReaderRefusesWithTheLine) {
  const std::string two_slides =
      "<section id=\"a\">\n<p id=\"x\">1</p>\n</section>\n<section id=\"b\">\n<p "
      "id=\"x\">2</p>\n</section>\n";
  struct Case {
    std::string source;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"<html>\n<head>\n</head>\n<body>\n</body>\n</html>", "ok"},
      {"<!DOCTYPE HTML>\n<html>\n<head></head><body></body></html>\n \t", "ok"},
      {with_body(two_slides), "ok"},
      {"<!doctype html>\n<html lang=\"en\">\n<head>\n</head>\n<body>\n</body>\n</html>",
       "line 2: <html> takes no lang attribute; style slides in <head>"},
      {"<!doctype html>\n<html>\n<head class=\"x\">\n</head>\n<body>\n</body>\n</html>",
       "line 3: <head> takes no class attribute; style slides in <head>"},
      {"<!doctype html>\n<html>\n<head>\n</head>\n<body id=b>\n</body>\n</html>",
       "line 5: <body> takes no id attribute; style slides in <head>"},
      {"<!doctype html>\n<html>\n<body>\n</body>\n</html>", "line 3: expected <head>, not <body>"},
      {"<!doctype html>\n<html>\n<head>\n<style>p {}</style>\n", "line 3: <head> is never closed"},
      {"<!doctype html", "line 1: <!doctype is never closed"},
      {with_body("<section id=\"a\">\n<p id=\"b\">x</p>\n</section>\n<section id=\"b\">\n"
                 "</section>\n"),
       "line 7: id b names a slide; give the element another"},
      {with_body("<section id=\"a\">\n</section>\n<section id=\"a\">\n</section>\n"),
       "line 8: id a appears twice"},
      {with_body("<section id=\"a\">\n<p id=\"x\"></p>\n<p id=\"x\"></p>\n</section>\n"),
       "line 8: id x appears twice"},
      {with_body("<section id=\"1a\">\n</section>\n"),
       "line 6: id must start with a letter and contain letters, digits, -, _ or ."},
      {with_body("<section>\n<p id=\"\"></p>\n</section>\n"),
       "line 7: id must start with a letter and contain letters, digits, -, _ or ."},
      {with_body("<div>\n</div>\n"), "line 6: the body holds a <section> per slide, not <div>"},
      {with_body("<section id=\"a\"/>\n"),
       "line 6: the body holds a <section> per slide, not <section>"},
      {with_body("hello\n"), "line 6: text directly inside <body> belongs on a slide"},
      {with_body("< section>\n"), "line 6: text directly inside <body> belongs on a slide"},
      {with_body("<section>\n<p>x</p> y\n</section>\n"),
       "line 7: text directly inside <section> belongs in an element"},
      {with_body("<!-- note -->\n"),
       "line 6: a comment here is not kept; put it inside an element"},
      {with_body("<section>\n<p>x</p>\n<!-- note -->\n</section>\n"),
       "line 8: a comment here is not kept; put it inside an element"},
      {with_body("<section>\n<p>x<!-- y</p>\n</section>\n"), "line 7: a comment is never closed"},
      {with_body("<section>\n<p>x\n</section>\n"), "line 7: <p> is never closed"},
      {"<html>\n<head></head><body>\n<section>\n</section", "line 4: </section is never closed"},
      {"<html><head></head><body></html>",
       "line 1: text directly inside <body> belongs on a slide"},
      {"<html><head></head><body></body></body></html>", "line 1: expected </html>"},
      {with_body("") + "x", "line 7: nothing follows </html>"},
      {with_body("") + "\n \n", "ok"},
      {with_body("") + "<!-- c -->",
       "line 7: a comment here is not kept; put it inside an element"},
      {"", "line 1: expected <html>"},
      {with_body("<section>\n<p>caf\xc3</p>\n</section>\n"), "line 7: the text is not UTF-8"},
      {with_body("<section>\n<p title=\"\xed\xa0\x80\">x</p>\n</section>\n"),
       "line 7: the text is not UTF-8"},
      {"\xff<html>", "line 1: the text is not UTF-8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message(parse(c.source)), c.want) << c.source;
  }
}

TEST(DeckHtml, IdsAndAttributeNames) {
  auto source =
      parse(with_body("<section ID=\"s\" Class=\"dark\" class=\"light\" id=\"9\">\n"
                      "<svg ID=\"x\" viewBox=\"0 0 1 1\" id=\"g\"><circle r=\"1\"/></svg>\n"
                      "<math ID=\"m\"></math>\n"
                      "<DIV ID=\"d\" Title=\"t\" data-x></DIV>\n"
                      "<img src=\"a.png\">\n"
                      "<br/>\n"
                      "</section>\n"));
  ASSERT_TRUE(source.ok()) << to_string(source.error());
  const SourceSlide& slide = source->slides[0];
  EXPECT_EQ(slide.id, "s");
  EXPECT_EQ(slide.attributes, (deck::Attributes{{"class", "dark"}}));
  ASSERT_EQ(slide.elements.size(), 5u);
  EXPECT_EQ(slide.elements[0].id, "g");
  EXPECT_EQ(slide.elements[0].attributes, (deck::Attributes{{"ID", "x"}, {"viewBox", "0 0 1 1"}}));
  EXPECT_EQ(slide.elements[0].html, "<circle r=\"1\"/>");
  EXPECT_EQ(slide.elements[1].id, std::nullopt);
  EXPECT_EQ(slide.elements[2].tag, "div");
  EXPECT_EQ(slide.elements[2].id, "d");
  EXPECT_EQ(slide.elements[2].attributes, (deck::Attributes{{"data-x", ""}, {"title", "t"}}));
  EXPECT_EQ(slide.elements[3].tag, "img");
  EXPECT_EQ(slide.elements[3].html, "");
  EXPECT_EQ(slide.elements[4].line, 11u);
}

TEST(DeckHtml, FrameOfStyle) {
  struct Case {
    std::string style;
    std::optional<deck::Frame> frame;
    std::optional<std::string> rest;  // the style left; none when it is removed
  };
  const std::vector<Case> cases = {
      {"left: 10px; color: red", std::nullopt, "left: 10px; color: red"},
      {"left: 10px; top: 20px; width: 30px; height: 40px; color: red", deck::Frame{10, 20, 40, 60},
       "color: red"},
      {"color: red; LEFT: 10px; top: 20px; width: 30px; height: 40px", deck::Frame{10, 20, 40, 60},
       "color: red"},
      {"left:1px;top:2px;width:3px;height:4px", deck::Frame{1, 2, 4, 6}, std::nullopt},
      {"left: 5px; top: 5px; width: -30px; height: 4px", deck::Frame{5, 5, 5, 9}, std::nullopt},
      {"left: 10PX; top: 20px; width: 30px; height: 40px", std::nullopt,
       "left: 10PX; top: 20px; width: 30px; height: 40px"},
      {"left: 1px; left: 2px; top: +1e1px; width: .5px; height: 7", deck::Frame{2, 10, 2.5f, 17},
       std::nullopt},
      {"left: 10.125px; top: -10.125px; width: 1 px; height: 1e-60px",
       deck::Frame{10.13f, -10.13f, 11.13f, -10.13f}, std::nullopt},
      {"left: inf; top: 1px; width: 1px; height: 1px", std::nullopt,
       "left: inf; top: 1px; width: 1px; height: 1px"},
      {"left: 1e39px; top: 1px; width: 1px; height: 1px", std::nullopt,
       "left: 1e39px; top: 1px; width: 1px; height: 1px"},
      {"left: 0x10px; top: 1px; width: 1px; height: 1px", std::nullopt,
       "left: 0x10px; top: 1px; width: 1px; height: 1px"},
      {"left: 1px 2px; top: 1px; width: 1px; height: 1px", std::nullopt,
       "left: 1px 2px; top: 1px; width: 1px; height: 1px"},
      {"left: 3e38px; top: 1px; width: 3e38px; height: 1px", std::nullopt,
       "left: 3e38px; top: 1px; width: 3e38px; height: 1px"},
      {" ; ", std::nullopt, " ; "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    deck::Attributes attributes{{"class", "a"}, {"style", c.style}};
    EXPECT_EQ(frame_of(attributes), c.frame);
    deck::Attributes want{{"class", "a"}};
    if (c.rest) want.emplace("style", *c.rest);
    EXPECT_EQ(attributes, want);
  }
  deck::Attributes none{{"class", "a"}};
  EXPECT_EQ(frame_of(none), std::nullopt);
}

TEST(DeckHtml, AttributeText) {
  EXPECT_EQ(attributes("e", {}, deck::Frame{-0.001f, 0.004f, 10.126f, 20}),
            " id=\"e\" style=\"left: -0px; top: 0px; width: 10.13px; height: 20px\"");
  EXPECT_EQ(attributes("e", {{"style", "color: red; ; x"}, {"b", ""}, {"a", "1"}},
                       deck::Frame{1.5f, 2, 3, 4}),
            " id=\"e\" a=\"1\" b style=\"left: 1.5px; top: 2px; width: 1.5px; height: 2px; "
            "color: red\"");
  EXPECT_EQ(attributes("e", {{"style", ";"}}, std::nullopt), " id=\"e\"");
  EXPECT_EQ(attributes("e", {}, deck::Frame{0, 0, 123456789.0f, 0.1f}),
            " id=\"e\" style=\"left: 0px; top: 0px; width: 123456792px; height: 0.1px\"");

  EXPECT_EQ(quoted("a'b"), "\"a'b\"");
  EXPECT_EQ(quoted("a\"b"), "'a\"b'");
  EXPECT_EQ(quoted("a\"b'c\""), "\"a&quot;b'c&quot;\"");
  EXPECT_EQ(quoted(""), "\"\"");
}

TEST(DeckHtml, OriginalsAndQuotesReadBack) {
  struct Case {
    std::string written;  // the original attribute's value as it stands in the source
    std::string read;
  };
  const std::vector<Case> cases = {
      {"a &amp; b.pptx", "a & b.pptx"},
      {"&lt;&gt;&apos;&quot;&#13;&#x41;&#233;", "<>'\"\rA\xC3\xA9"},
      {"a &nbsp; b", "a &nbsp; b"},
      {"a & b", "a & b"},
      {"&#0;", "&#0;"},
      {"&#xD800;", "&#xD800;"},
  };
  for (const Case& c : cases) {
    auto source = parse("<html ORIGINAL=\"" + c.written + "\" original=\"z\"><head></head>" +
                        "<body></body></html>");
    ASSERT_TRUE(source.ok()) << to_string(source.error());
    EXPECT_EQ(source->original, c.read);
  }

  const std::string original = "a&b<c>'d\"\re.odp";
  const std::string text = document(original, "", {});
  EXPECT_EQ(text.substr(0, text.find('\n', 16)),
            "<!doctype html>\n<html original=\"a&amp;b&lt;c&gt;&apos;d&quot;&#13;e.odp\">");
  auto source = parse(text);
  ASSERT_TRUE(source.ok()) << to_string(source.error());
  EXPECT_EQ(source->original, original);
  // A control character has no place in HTML: U+FFFD stands for it. Tab and line feed stay.
  const std::string controls = document("a\x1b\tb\nc\xEF\xBF\xBE.odp", "", {});
  EXPECT_EQ(controls.substr(0, controls.find(">\n<head")),
            "<!doctype html>\n<html original=\"a\uFFFD\tb\nc\uFFFD.odp\"");
  source = parse(controls);
  ASSERT_TRUE(source.ok()) << to_string(source.error());
  EXPECT_EQ(source->original, "a\uFFFD\tb\nc\uFFFD.odp");

  // Attribute values in every quoting read back as written but for "&quot;".
  DeckDoc d;
  QuomMap slide = d.slide();
  ASSERT_TRUE(deck::set_attribute(slide, "title", "say \"hi\"").ok());
  d.element(
      slide,
      deck::NewElement{
          "p", "x", {{"title", "it's \"so\""}, {"alt", "it's"}, {"hidden", ""}}, std::nullopt});
  auto read = parse(of(d.doc, std::nullopt));
  ASSERT_TRUE(read.ok()) << to_string(read.error());
  EXPECT_EQ(read->slides[0].attributes, (deck::Attributes{{"title", "say \"hi\""}}));
  EXPECT_EQ(read->slides[0].elements[0].attributes,
            (deck::Attributes{{"alt", "it's"}, {"hidden", ""}, {"title", "it's &quot;so&quot;"}}));
}

TEST(DeckHtml, HeadIsBalancedAndTrimmed) {
  const std::string text =
      document(std::nullopt, "\n  <style>p { color: red }</style></head><!-- x", {});
  EXPECT_EQ(text,
            "<!doctype html>\n<html>\n<head>\n\n  <style>p { color: red }</style><!-- "
            "x-->\n</head>\n<body>\n</body>\n</html>");
  auto source = parse(text);
  ASSERT_TRUE(source.ok()) << to_string(source.error());
  EXPECT_EQ(source->head, "<style>p { color: red }</style><!-- x-->");
  EXPECT_EQ(parse("<html><head>\xE3\x80\x80 a \xC2\xA0</head><body></body></html>")->head, "a");
}

// What a remote editor may store: odd tags, contents that would close their element early, ids
// against the rule. The written source reads back with the contents made safe.
TEST(DeckHtml, RemoteEntriesWriteASourceThatReadsBack) {
  DeckDoc d;
  QuomMap slide = d.slide();
  QuomMap upper = d.element(slide, deck::NewElement{"DIV", "a</div>b", {}, std::nullopt});
  QuomMap script = d.element(slide, deck::NewElement{"SCRIPT", "x</script>y", {}, std::nullopt});
  QuomMap odd = d.element(slide, deck::NewElement{"p", "<!-- open", {}, std::nullopt});
  ASSERT_TRUE(odd.insert("id", "1x").ok());
  d.element(slide, deck::NewElement{"br", "lost", {}, std::nullopt});

  const std::string text = of(d.doc, std::nullopt);
  auto source = parse(text);
  ASSERT_TRUE(source.ok()) << to_string(source.error()) << "\n" << text;
  const std::vector<SourceElement>& elements = source->slides[0].elements;
  ASSERT_EQ(elements.size(), 4u);
  EXPECT_EQ(elements[0].tag, "div");
  EXPECT_EQ(elements[0].html, "ab");
  EXPECT_EQ(elements[1].tag, "script");
  EXPECT_EQ(elements[1].html, "x<\\/script>y");
  EXPECT_EQ(elements[2].id, deck::creation_id(odd.id()));
  EXPECT_EQ(elements[2].html, "<!-- open-->");
  EXPECT_EQ(elements[3].html, "");
}

// Random decks of odd stored entries: every one writes a source that reads back as the deck.
TEST(DeckHtml, RandomDecksReadBack) {
  const std::vector<std::string> tags = {"div",  "P",       "svg",   "script", "style", "img",
                                         "br",   "TABLE",   "x-y",   "a b",    "1p",    "",
                                         "math", "Section", "title", "li/"};
  const std::vector<std::string> names = {"class", "ID", "id",  "Style", "style",   "data-x",
                                          "a\"b",  "=",  "x y", "title", "viewBox", "hidden"};
  const std::vector<std::string> values = {"",
                                           "a",
                                           "\"",
                                           "'",
                                           "a\"b'c",
                                           "&",
                                           "&quot;",
                                           ">",
                                           "</div>",
                                           "x\ny",
                                           "e1-2",
                                           "left: 1px; top: 2px; width: 3px; height: 4px",
                                           "color: red; left: 5px"};
  const std::vector<std::string> contents = {
      "",         "text",      "<b>x</b>",  "</div>", "<div>",      "<!--",          "<![CDATA[",
      "<script>", "</script>", "<a href='", "<",      "&lt;",       "</p>",          "<p>",
      "</svg>",   "\xC3\xA9",  "\r\n",      "<?x",    "</section>", "</body></html>"};
  std::mt19937 random(96);
  auto pick = [&](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(random)];
  };
  auto chance = [&](int percent) {
    return std::uniform_int_distribution<int>(0, 99)(random) < percent;
  };
  for (int round = 0; round < 150; ++round) {
    DeckDoc d;
    const int slide_count = std::uniform_int_distribution<int>(0, 4)(random);
    for (int s = 0; s < slide_count; ++s) {
      QuomMap slide = d.slide();
      if (chance(50)) {
        ASSERT_TRUE(slide.insert("id", pick(values)).ok());
      }
      if (chance(50)) {
        ASSERT_TRUE(deck::set_attribute(slide, pick(names), pick(values)).ok());
      }
      const int element_count = std::uniform_int_distribution<int>(0, 5)(random);
      for (int e = 0; e < element_count; ++e) {
        deck::NewElement element{pick(tags), "", {}, std::nullopt};
        for (int i = 0; i < 3; ++i) element.html += pick(contents);
        for (int i = 0; i < 2; ++i) element.attributes.emplace(pick(names), pick(values));
        if (chance(50)) {
          element.frame = deck::Frame{std::uniform_real_distribution<float>(-100, 1000)(random),
                                      std::uniform_real_distribution<float>(-100, 600)(random),
                                      std::uniform_real_distribution<float>(-100, 1000)(random),
                                      std::uniform_real_distribution<float>(-100, 600)(random)};
        }
        QuomMap map = d.element(slide, element);
        if (chance(30)) {
          ASSERT_TRUE(map.insert("id", pick(values)).ok());
        }
      }
    }
    ASSERT_TRUE(
        root_text(d.doc, "head")
            .insert(0, pick(contents) + pick(contents), quom::TextHandler::PosType::kUnicode)
            .ok());

    const std::string text = of(d.doc, pick(values));
    auto source = parse(text);
    ASSERT_TRUE(source.ok()) << to_string(source.error()) << "\n" << text;
    const std::vector<deck::Slide> deck = deck::read(d.slides);
    ASSERT_EQ(source->slides.size(), deck.size()) << text;
    for (size_t s = 0; s < deck.size(); ++s) {
      const SourceSlide& read = source->slides[s];
      EXPECT_EQ(read.id, deck[s].id);
      ASSERT_EQ(read.elements.size(), deck[s].elements.size()) << text;
      for (size_t e = 0; e < read.elements.size(); ++e) {
        const deck::Element& stored = deck[s].elements[e];
        EXPECT_EQ(read.elements[e].id, stored.id);
        EXPECT_EQ(read.elements[e].tag, stored.tag);
        if (!is_void(stored.tag)) {
          EXPECT_EQ(read.elements[e].html, balanced(stored.tag, stored.text.to_string()));
        }
      }
    }
  }
}

}  // namespace deck_html_test_local
}  // namespace
}  // namespace tessavant::engine::html
