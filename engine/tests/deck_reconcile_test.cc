#include "engine/deck_reconcile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "engine/deck.h"
#include "engine/roots.h"
#include "engine/tests/deck_reconcile_support.h"

namespace tessavant::engine::html {
namespace {
namespace deck_reconcile_test_local {

using namespace deck_reconcile_support;
using quom::api::QuomMap;
using quom::api::QuomMovableList;

constexpr std::string_view kDeck = R"(<!doctype html>
<html>
<head>
<style>h1 { color: red }</style>
</head>
<body>
<section id="s1">
<h1 id="t1" style="left: 10px; top: 20px; width: 100px; height: 50px">The quick fox</h1>
<p id="b1" class="x">one</p>
</section>
<section id="s2" class="dark">
<div id="b2">two</div>
</section>
<section id="s3">
</section>
</body>
</html>)";

// A document holding a deck, with auto-commit on.
struct DeckDoc {
  quom::QuomDoc doc;
  DeckDoc() { doc.start_auto_commit(); }
  explicit DeckDoc(std::string_view text) : DeckDoc() { reconciled(doc, parsed(text)); }

  std::string text() const { return of(doc, std::nullopt); }
  std::vector<deck::Slide> deck() const { return deck::read(slides_of(doc)); }
  // The units of operations that reconciling `text` makes.
  uint64_t units_of(std::string_view text) const {
    const quom::VersionVector before = commit(doc);
    reconciled(doc, parsed(text));
    return units_between(before, doc.oplog_vv());
  }
};

std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string out(text);
  const size_t at = out.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) out.replace(at, from.size(), to);
  return out;
}

QuomMovableList elements_of(const QuomMap& slide) {
  return QuomMovableList(
      *slide.handler().get_("elements")->as_handler()->get_if<quom::MovableListHandler>());
}

TEST(DeckReconcile, WrittenSourceChangesNothing) {
  DeckDoc d(kDeck);
  EXPECT_EQ(d.text(), kDeck);
  EXPECT_EQ(d.units_of(d.text()), 0u);

  // A new deck's title slide, known by creation ids only.
  DeckDoc fresh;
  ASSERT_TRUE(deck::insert_slide(slides_of(fresh.doc), 0, deck::SlideLayout::Title).ok());
  commit(fresh.doc);
  const std::string written = fresh.text();
  EXPECT_EQ(fresh.units_of(written), 0u);
  EXPECT_EQ(fresh.text(), written);
}

TEST(DeckReconcile, SwappedSlidesAreOneMove) {
  DeckDoc d(kDeck);
  const std::vector<deck::Slide> before = d.deck();
  const std::string s1 =
      d.text().substr(d.text().find("<section id=\"s1\""),
                      d.text().find("<section id=\"s2\"") - d.text().find("<section id=\"s1\""));
  std::string swapped = replaced(d.text(), s1, "");
  swapped = replaced(swapped, "<section id=\"s3\"", s1 + "<section id=\"s3\"");
  Recorder events(d.doc);
  EXPECT_EQ(d.units_of(swapped), 1u);
  EXPECT_EQ(events.changes().moves, 1u);
  EXPECT_EQ(events.changes().inserts, 0u);
  EXPECT_EQ(events.changes().deletes, 0u);
  const std::vector<deck::Slide> after = d.deck();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].map.id(), before[1].map.id());
  EXPECT_EQ(after[1].map.id(), before[0].map.id());
  EXPECT_EQ(d.text(), swapped);
}

TEST(DeckReconcile, ItemsWithoutIdsAreNew) {
  DeckDoc d(kDeck);
  const std::vector<deck::Slide> before = d.deck();

  // A new slide without an id, with an element without one.
  d.units_of(replaced(kDeck, "<section id=\"s3\">",
                      "<section>\n<p>new</p>\n</section>\n<section id=\"s3\">"));
  std::vector<deck::Slide> after = d.deck();
  ASSERT_EQ(after.size(), 4u);
  const deck::Slide& made = after[2];
  EXPECT_EQ(made.id, deck::creation_id(made.map.id()));
  ASSERT_EQ(made.elements.size(), 1u);
  EXPECT_EQ(made.elements[0].id, deck::creation_id(made.elements[0].map.id()));
  EXPECT_NE(d.text().find("<section id=\"" + made.id + "\">\n<p id=\"" + made.elements[0].id +
                          "\">new</p>"),
            std::string::npos);
  EXPECT_EQ(d.units_of(d.text()), 0u);

  // Sections that all lack ids replace every slide.
  std::string anonymous = d.text();
  for (const deck::Slide& s : after) anonymous = replaced(anonymous, " id=\"" + s.id + "\"", "");
  d.units_of(anonymous);
  const std::vector<deck::Slide> replacing = d.deck();
  ASSERT_EQ(replacing.size(), 4u);
  for (const deck::Slide& s : replacing) {
    for (const deck::Slide& old : after) EXPECT_NE(s.map.id(), old.map.id());
  }
  EXPECT_EQ(replacing[0].elements[0].text.to_string(), "The quick fox");

  // No sections at all: the list empties.
  d.units_of(replaced(d.text(),
                      d.text().substr(d.text().find("<section"),
                                      d.text().find("</body>") - d.text().find("<section")),
                      ""));
  EXPECT_EQ(slides_of(d.doc).len(), 0u);
  EXPECT_EQ(root_text(d.doc, "head").to_string(), "<style>h1 { color: red }</style>");
}

TEST(DeckReconcile, ElementsKeepTheirIdentityByIdOnly) {
  DeckDoc d(kDeck);
  const deck::Slide before = d.deck()[0];
  std::string edited = replaced(kDeck, "id=\"b1\"", "id=\"b9\"");
  edited = replaced(edited, "<h1 id=\"t1\" style=\"left: 10px; top: 20px",
                    "<h1 id=\"t1\" title=\"hi\" style=\"left: 30px; top: 20px");
  edited = replaced(edited, "The quick fox", "A fox");
  // The title goes after the renamed body.
  const std::string title =
      edited.substr(edited.find("<h1"), edited.find("<p id=\"b9\"") - edited.find("<h1"));
  edited = replaced(edited, title, "");
  edited = replaced(edited, "one</p>\n", "one</p>\n" + title);
  d.units_of(edited);
  EXPECT_EQ(d.text(), edited);
  const deck::Slide after = d.deck()[0];
  ASSERT_EQ(after.elements.size(), 2u);
  EXPECT_EQ(after.elements[0].id, "b9");
  EXPECT_NE(after.elements[0].map.id(), before.elements[1].map.id());
  EXPECT_EQ(after.elements[1].map.id(), before.elements[0].map.id());
  EXPECT_EQ(after.elements[1].text.to_string(), "A fox");
  EXPECT_EQ(after.elements[1].attributes, (deck::Attributes{{"title", "hi"}}));
  EXPECT_EQ(after.elements[1].frame, (deck::Frame{30, 20, 130, 70}));
}

TEST(DeckReconcile, DuplicateStoredIdsArePinned) {
  DeckDoc d;
  const QuomMovableList slides = slides_of(d.doc);
  for (size_t i = 0; i < 2; ++i) {
    QuomMap slide = deck::insert_slide(slides, i, deck::SlideLayout::Blank).value();
    ASSERT_TRUE(slide.insert("id", "s1").ok());
    QuomMap element =
        deck::insert_element(elements_of(slide), 0, deck::NewElement{"p", "x", {}, std::nullopt})
            .value();
    // An element id that copies a slide's.
    ASSERT_TRUE(element.insert("id", "s1").ok());
  }
  commit(d.doc);
  const std::string written = d.text();
  d.units_of(written);
  const std::vector<deck::Slide> deck = d.deck();
  ASSERT_EQ(deck.size(), 2u);
  EXPECT_EQ(deck::string(deck[0].map, "id"), "s1");
  EXPECT_EQ(deck::string(deck[1].map, "id"), deck::creation_id(deck[1].map.id()));
  for (const deck::Slide& s : deck) {
    EXPECT_EQ(deck::string(s.elements[0].map, "id"), deck::creation_id(s.elements[0].map.id()));
  }
  EXPECT_EQ(d.text(), written);
  EXPECT_EQ(d.units_of(written), 0u);
}

TEST(DeckReconcile, OneChangedWordChangesItsCharactersOnly) {
  DeckDoc d(kDeck);
  Recorder events(d.doc);
  EXPECT_EQ(d.units_of(replaced(kDeck, "quick", "slow")), 9u);
  EXPECT_EQ(events.changes().text_deleted, 5u);
  EXPECT_EQ(events.changes().text_inserted, 4u);
  EXPECT_EQ(events.changes().texts.size(), 1u);
  EXPECT_TRUE(events.changes().maps.empty());
  EXPECT_EQ(d.deck()[0].elements[0].text.to_string(), "The slow fox");
}

TEST(DeckReconcile, ARewriteBeyondTheDiffBoundIsOneReplacement) {
  auto words = [](std::initializer_list<std::string_view> vocabulary, uint32_t seed) {
    const std::vector<std::string_view> v(vocabulary);
    std::mt19937 rng(seed);
    std::string out;
    while (out.size() < 20'000) {
      out += v[rng() % v.size()];
      out += ' ';
    }
    return out;
  };
  const std::string before = words({"the", "quick", "brown", "fox", "keeps", "a", "ledger"}, 1);
  const std::string after = words({"meadow", "copper", "lantern", "orbit", "velvet"}, 2);
  DeckDoc d(replaced(kDeck, "two", before));
  Recorder events(d.doc);
  d.units_of(replaced(kDeck, "two", after));
  EXPECT_EQ(d.deck()[1].elements[0].text.to_string(), after);
  // All but the equal ends went: the diff gave up at its bound instead of searching on.
  const size_t prefix =
      std::mismatch(before.begin(), before.end(), after.begin()).first - before.begin();
  EXPECT_EQ(events.changes().text_deleted + prefix + 1, before.size());
}

TEST(DeckReconcile, UpperCaseStoredTagIsRewrittenOnce) {
  DeckDoc d(kDeck);
  const QuomMap body = d.deck()[1].elements[0].map;
  ASSERT_TRUE(body.insert("tag", "DIV").ok());
  commit(d.doc);
  EXPECT_EQ(d.units_of(d.text()), 1u);
  EXPECT_EQ(deck::string(body, "tag"), "div");
  EXPECT_EQ(d.units_of(d.text()), 0u);
}

TEST(DeckReconcile, FailedTextUpdateKeepsTheHeadChange) {
  DeckDoc d(kDeck);
  Source source = parsed(kDeck);
  source.head = "<title>new</title>";
  source.slides[0].elements[1].html = "\xff";  // not UTF-8: the engine refuses the update
  auto done = reconcile(d.doc, source);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(),
            source::Error::invalid("the change is too large to merge; make it in smaller pieces"));
  commit(d.doc);
  EXPECT_EQ(root_text(d.doc, "head").to_string(), "<title>new</title>");
}

// Items a remote editor left without their child list or text: the reading skips them, and so does
// the arrangement, whose pairing by position then still matches the reading's.
TEST(DeckReconcile, ItemsTheReadingSkipsAreReplaced) {
  DeckDoc d(kDeck);
  const QuomMovableList slides = slides_of(d.doc);
  // A slide map without "elements" that claims s2's id, in front of the real s2.
  QuomMap odd_slide = slides.insert_container(1, QuomMap()).value();
  ASSERT_TRUE(odd_slide.insert("id", "s2").ok());
  // An element map without "html" that claims b1's id, in front of the real b1.
  const QuomMap s1 = d.deck()[0].map;
  QuomMap odd_element = elements_of(s1).insert_container(1, QuomMap()).value();
  ASSERT_TRUE(odd_element.insert("id", "b1").ok());
  commit(d.doc);
  EXPECT_EQ(d.text(), kDeck);

  std::string edited =
      replaced(kDeck, "<p id=\"b1\" class=\"x\">one", "<p id=\"b1\" class=\"y\">uno");
  edited =
      replaced(edited, "<section id=\"s2\" class=\"dark\">", "<section id=\"s2\" class=\"light\">");
  d.units_of(edited);
  EXPECT_EQ(d.text(), edited);
  EXPECT_EQ(slides.len(), 3u);
  EXPECT_EQ(elements_of(s1).len(), 2u);
}

// Random decks and random edits of their source, each written canonically.
namespace gen {

struct Element {
  std::optional<std::string> id;
  std::string tag;
  std::string html;
  deck::Attributes attributes;
  std::optional<deck::Frame> frame;
};
struct Slide {
  std::optional<std::string> id;
  deck::Attributes attributes;
  std::vector<Element> elements;
};
struct Deck {
  std::string head;
  std::vector<Slide> slides;
};

// The attribute text, with the id only when there is one.
std::string attributes_text(const std::optional<std::string>& id,
                            const deck::Attributes& attributes,
                            const std::optional<deck::Frame>& frame) {
  std::string out = html::attributes("x", attributes, frame);
  return id ? " id=\"" + *id + "\"" + out.substr(7) : out.substr(7);
}

std::string text(const Deck& deck) {
  std::vector<std::string> sections;
  for (const Slide& s : deck.slides) {
    std::string section = "<section" + attributes_text(s.id, s.attributes, std::nullopt) + ">\n";
    for (const Element& e : s.elements) {
      section += "<" + e.tag + attributes_text(e.id, e.attributes, e.frame) + ">" + e.html + "</" +
                 e.tag + ">\n";
    }
    sections.push_back(section + "</section>");
  }
  return document(std::nullopt, deck.head, sections);
}

struct Random {
  std::mt19937 rng;
  size_t fresh = 0;

  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }
  bool chance(size_t percent) { return below(100) < percent; }

  std::string words() {
    static constexpr std::string_view kWords[] = {"alpha", "beta", "<b>gamma</b>", "delta",
                                                  "é",     "ünï",  "&amp;",        "x"};
    std::string out;
    for (size_t n = below(5); n-- > 0;) {
      if (!out.empty()) out += " ";
      out += kWords[below(std::size(kWords))];
    }
    return out;
  }
  deck::Attributes attributes() {
    static constexpr std::string_view kNames[] = {"class", "title", "data-role", "lang"};
    deck::Attributes out;
    for (std::string_view name : kNames) {
      static constexpr std::string_view kValues[] = {"", "a", "b c", "é", "say \"hi\"", "it's"};
      if (chance(30)) out.emplace(name, kValues[below(std::size(kValues))]);
    }
    if (chance(20)) out.emplace("style", "color: red");
    return out;
  }
  std::optional<deck::Frame> frame() {
    if (chance(30)) return std::nullopt;
    const auto v = [&] { return static_cast<float>(below(4000)) / 4; };
    const float left = v();
    const float top = v();
    return deck::Frame{left, top, left + v(), top + v()};
  }
  Element element(std::optional<std::string> id) {
    static constexpr std::string_view kTags[] = {"div", "p", "h1", "ul"};
    return Element{std::move(id), std::string(kTags[below(std::size(kTags))]), words(),
                   attributes(), frame()};
  }
  std::optional<std::string> id(char prefix) {
    if (chance(15)) return std::nullopt;
    return std::string(1, prefix) + std::to_string(fresh++);
  }
  Slide slide() {
    Slide s{id('s'), attributes(), {}};
    for (size_t n = below(4); n-- > 0;) s.elements.push_back(element(id('x')));
    return s;
  }
  Deck deck() {
    Deck d{chance(50) ? "<style>p{}</style>" : "", {}};
    for (size_t n = below(6); n-- > 0;) d.slides.push_back(slide());
    return d;
  }

  template <class T>
  void shuffle_some(std::vector<T>& items) {
    if (items.size() > 1 && chance(50))
      std::swap(items[below(items.size())], items[below(items.size())]);
  }
  void edit(Deck& d) {
    if (chance(20)) d.head = chance(50) ? "" : "<meta charset=\"utf-8\">";
    shuffle_some(d.slides);
    if (!d.slides.empty() && chance(20)) d.slides.erase(d.slides.begin() + below(d.slides.size()));
    if (chance(20)) d.slides.insert(d.slides.begin() + below(d.slides.size() + 1), slide());
    for (Slide& s : d.slides) {
      if (chance(10)) s.id = id('s');
      if (chance(20)) s.attributes = attributes();
      shuffle_some(s.elements);
      if (!s.elements.empty() && chance(20))
        s.elements.erase(s.elements.begin() + below(s.elements.size()));
      if (chance(20))
        s.elements.insert(s.elements.begin() + below(s.elements.size() + 1), element(id('x')));
      for (Element& e : s.elements) {
        if (chance(10)) e.id = id('x');
        if (chance(20)) e.html = words();
        if (chance(20)) e.html += " more";
        if (chance(15)) e.attributes = attributes();
        if (chance(15)) e.frame = frame();
        if (chance(10)) e.tag = "div";
      }
    }
  }
};

}  // namespace gen

// The source without its byte places, and with the ids it lacks taken from `written`.
Source comparable(Source source, const Source& written) {
  for (size_t i = 0; i < source.slides.size(); ++i) {
    SourceSlide& s = source.slides[i];
    s.start = s.end = 0;
    if (!s.id && i < written.slides.size()) s.id = written.slides[i].id;
    for (size_t j = 0; j < s.elements.size(); ++j) {
      SourceElement& e = s.elements[j];
      e.start = e.end = e.line = 0;
      if (!e.id && i < written.slides.size() && j < written.slides[i].elements.size()) {
        e.id = written.slides[i].elements[j].id;
      }
    }
  }
  return source;
}

TEST(DeckReconcile, RandomEditsReconcileToTheirSource) {
  gen::Random random{std::mt19937(97)};
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE(round);
    gen::Deck model = random.deck();
    DeckDoc d(gen::text(model));
    for (int step = 0; step < 3; ++step) {
      random.edit(model);
      const std::string edited = gen::text(model);
      const Source wanted = parsed(edited);
      reconciled(d.doc, wanted);
      const std::string written = d.text();
      const Source got = parsed(written);
      ASSERT_EQ(comparable(got, got), comparable(wanted, got)) << edited << "\n---\n" << written;
      ASSERT_EQ(d.units_of(written), 0u) << written;
    }
  }
}

}  // namespace deck_reconcile_test_local
}  // namespace
}  // namespace tessavant::engine::html
