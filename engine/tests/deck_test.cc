#include "engine/deck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "quom-internal/quom/commit_options.h"
#include "quom-internal/txn/transaction.h"

namespace tessavant::engine::deck {
namespace {
namespace deck_test_local {

using quom::QuomValue;
using quom::api::QuomMap;
using quom::api::QuomMovableList;

// A document with auto-commit on and its root "slides".
struct DeckDoc {
  quom::QuomDoc doc;
  QuomMovableList slides;

  DeckDoc() : slides(*doc.try_get_movable_list("slides")) { doc.start_auto_commit(); }

  quom::VersionVector committed_version() const {
    quom::CommitOptions renew;
    renew.immediate_renew = true;
    doc.commit_internal(renew, false);
    return doc.oplog_vv();
  }

  // A blank slide, optionally with a stored "id".
  QuomMap slide(std::optional<QuomValue> id = std::nullopt) {
    QuomMap map = insert_slide(slides, slides.len(), SlideLayout::Blank).value();
    if (id) {
      EXPECT_TRUE(map.insert("id", *id).ok());
    }
    return map;
  }
  QuomMovableList elements(const QuomMap& slide) const {
    return QuomMovableList(
        *slide.handler().get_("elements")->as_handler()->get_if<quom::MovableListHandler>());
  }
  QuomMap element(const QuomMap& slide, std::optional<QuomValue> id = std::nullopt) {
    QuomMovableList list = elements(slide);
    QuomMap map = insert_element(list, list.len(), NewElement{"p", "x", {}, std::nullopt}).value();
    if (id) {
      EXPECT_TRUE(map.insert("id", *id).ok());
    }
    return map;
  }
};

double stored(const QuomMap& map, std::string_view key) {
  auto v = map.get(key);
  if (!v || !v->get_if<double>()) return NAN;
  return *v->get_if<double>();
}

quom::MapHandler attributes_child(const QuomMap& map) {
  return *map.handler().get_("attributes")->as_handler()->get_if<quom::MapHandler>();
}

double as_float(double v) {
  return static_cast<float>(v);
}

TEST(Deck, NewDeckHasATitleSlide) {
  DeckDoc d;
  ASSERT_TRUE(insert_slide(d.slides, 0, SlideLayout::Title).ok());
  std::vector<Slide> deck = read(d.slides);
  ASSERT_EQ(deck.size(), 1u);
  const Slide& slide = deck[0];
  EXPECT_EQ(slide.id, creation_id(slide.map.id()));
  EXPECT_EQ(slide.id[0], 'e');
  EXPECT_TRUE(slide.attributes.empty());
  EXPECT_FALSE(slide.map.get("id"));
  ASSERT_EQ(slide.elements.size(), 2u);

  const Element& title = slide.elements[0];
  EXPECT_EQ(title.tag, "div");
  EXPECT_EQ(title.attributes, (Attributes{{"data-anchor", "bottom"}, {"data-role", "title"}}));
  EXPECT_EQ(title.frame, (Frame{80, 150, 880, 290}));
  EXPECT_EQ(title.text.to_string(), "");
  const Element& subtitle = slide.elements[1];
  EXPECT_EQ(subtitle.tag, "div");
  EXPECT_EQ(subtitle.attributes, (Attributes{{"data-role", "subtitle"}}));
  EXPECT_EQ(subtitle.frame, (Frame{80, 300, 880, 380}));

  const double kStored[2][4] = {{80, 150, 800, 140}, {80, 300, 800, 80}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const QuomMap& map = slide.elements[i].map;
    EXPECT_EQ(stored(map, "x"), kStored[i][0]);
    EXPECT_EQ(stored(map, "y"), kStored[i][1]);
    EXPECT_EQ(stored(map, "w"), kStored[i][2]);
    EXPECT_EQ(stored(map, "h"), kStored[i][3]);
    EXPECT_FALSE(map.get("id"));
    EXPECT_EQ(map.get("tag"), QuomValue("div"));
  }
}

TEST(Deck, InsertElementWritesWhatIsAsked) {
  DeckDoc d;
  QuomMap slide = d.slide();
  QuomMovableList list = d.elements(slide);
  NewElement img{"img", "", {{"alt", ""}, {"src", "a.png"}}, std::nullopt};
  NewElement para{"p", "h\xc3\xa9llo <b>x</b>", {}, Frame{1, 2, 3, 4}};
  ASSERT_TRUE(insert_element(list, 0, img).ok());
  QuomMap first = insert_element(list, 0, para).value();
  EXPECT_FALSE(first.get("id"));
  EXPECT_FALSE(insert_element(list, 5, para).ok());

  std::vector<Slide> deck = read(d.slides);
  ASSERT_EQ(deck[0].elements.size(), 2u);
  const Element& p = deck[0].elements[0];
  EXPECT_EQ(p.map, first);
  EXPECT_EQ(p.tag, "p");
  EXPECT_EQ(p.text.to_string(), para.html);
  EXPECT_EQ(p.frame, para.frame);
  const Element& i = deck[0].elements[1];
  EXPECT_EQ(i.tag, "img");
  EXPECT_EQ(i.attributes, img.attributes);
  EXPECT_EQ(i.frame, std::nullopt);
  EXPECT_FALSE(i.map.get("x"));
}

TEST(Deck, StoreFrameRoundsAndOrdersEdges) {
  struct Case {
    std::string_view name;
    Frame frame;
    double x, y, w, h;  // each as the float nearest it
  };
  const Case kCases[] = {
      // 20 - 10.125 is 9.875, a half again: the differences are taken before rounding.
      {"halves away from zero", {10.125f, -10.125f, 20, 0}, 10.13, -10.13, 9.88, 10.13},
      {"right left of left", {880, 290, 80, 150}, 80, 150, 800, 140},
      {"differences of the unrounded edges", {0.004f, 0, 0.011f, 0}, 0, 0, 0.01, 0},
      {"empty", {5, 5, 5, 5}, 5, 5, 0, 0},
  };
  DeckDoc d;
  QuomMap slide = d.slide();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    QuomMap map = d.element(slide);
    ASSERT_TRUE(store_frame(map, c.frame).ok());
    EXPECT_EQ(stored(map, "x"), as_float(c.x));
    EXPECT_EQ(stored(map, "y"), as_float(c.y));
    EXPECT_EQ(stored(map, "w"), as_float(c.w));
    EXPECT_EQ(stored(map, "h"), as_float(c.h));
  }
}

TEST(Deck, StoreFrameWritesOnlyChangesAndDeletesWithoutAFrame) {
  DeckDoc d;
  QuomMap map = d.element(d.slide());
  const Frame frame{10.125f, 3, 50, 60.5f};
  ASSERT_TRUE(store_frame(map, frame).ok());
  const quom::VersionVector before = d.committed_version();
  ASSERT_TRUE(store_frame(map, frame).ok());
  // The frame as read back stores as it stands.
  ASSERT_TRUE(store_frame(map, read(d.slides)[0].elements[0].frame).ok());
  EXPECT_EQ(d.committed_version(), before);

  ASSERT_TRUE(store_frame(map, std::nullopt).ok());
  for (std::string_view key : {"x", "y", "w", "h"}) EXPECT_FALSE(map.get(key)) << key;
  EXPECT_EQ(read(d.slides)[0].elements[0].frame, std::nullopt);
}

// An item of the table: its stored "id" (none: not written) and the id it should read with
// (empty: its creation id).
struct IdItem {
  std::optional<QuomValue> stored;
  std::string reads;
};

TEST(Deck, IdsAreValidAndUnique) {
  struct Case {
    std::string_view name;
    std::vector<IdItem> slides;
    // Elements of the first slide.
    std::vector<IdItem> elements;
  };
  const Case kCases[] = {
      {"stored ids are kept", {{"s1", "s1"}, {"s2", "s2"}}, {{"a", "a"}, {"b", "b"}}},
      {"no ids", {{std::nullopt, ""}}, {{std::nullopt, ""}}},
      {"a repeated slide id", {{"s", "s"}, {"s", ""}}, {}},
      {"an element with a later slide's id", {{"s1", "s1"}, {"s2", "s2"}}, {{"s2", ""}}},
      {"a repeated element id", {{"s", "s"}}, {{"a", "a"}, {"a", ""}, {"b", "b"}}},
      {"ids against the rule", {{"1x", ""}, {"a b", ""}, {"", ""}}, {{"x>", ""}, {"_a", ""}}},
      {"ids that are not strings", {{QuomValue(7), ""}}, {{QuomValue(1.5), ""}}},
      {"the rule's characters", {{"a-b_c.9", "a-b_c.9"}}, {{"Z", "Z"}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    DeckDoc d;
    std::vector<QuomMap> slides;
    for (const IdItem& s : c.slides) slides.push_back(d.slide(s.stored));
    std::vector<QuomMap> elements;
    for (const IdItem& e : c.elements) elements.push_back(d.element(slides[0], e.stored));
    std::vector<Slide> deck = read(d.slides);
    ASSERT_EQ(deck.size(), c.slides.size());
    for (size_t i = 0; i < c.slides.size(); ++i) {
      const std::string& want = c.slides[i].reads;
      EXPECT_EQ(deck[i].id, want.empty() ? creation_id(slides[i].id()) : want) << "slide " << i;
    }
    ASSERT_EQ(deck[0].elements.size(), c.elements.size());
    for (size_t i = 0; i < c.elements.size(); ++i) {
      const std::string& want = c.elements[i].reads;
      EXPECT_EQ(deck[0].elements[i].id, want.empty() ? creation_id(elements[i].id()) : want)
          << "element " << i;
    }
  }
}

TEST(Deck, ElementIdsAreUniquePerSlideOnly) {
  DeckDoc d;
  QuomMap s1 = d.slide("s1");
  QuomMap s2 = d.slide("s2");
  d.element(s1, "a");
  d.element(s2, "a");
  std::vector<Slide> deck = read(d.slides);
  EXPECT_EQ(deck[0].elements[0].id, "a");
  EXPECT_EQ(deck[1].elements[0].id, "a");
}

// A stored id may copy another item's creation id; the later item then cannot fall back to its
// own, and is numbered instead, so that no two ids are ever equal.
TEST(Deck, ACopiedCreationIdIsNumbered) {
  DeckDoc d;
  QuomMap first = d.slide();
  QuomMap second = d.slide();
  QuomMap third = d.slide();
  const std::string taken = creation_id(third.id());
  ASSERT_TRUE(first.insert("id", taken).ok());
  ASSERT_TRUE(second.insert("id", taken + "-1").ok());
  QuomMap element = d.element(first);
  QuomMap copied = d.element(first);
  ASSERT_TRUE(element.insert("id", creation_id(copied.id())).ok());

  std::vector<Slide> deck = read(d.slides);
  EXPECT_EQ(deck[0].id, taken);
  EXPECT_EQ(deck[1].id, taken + "-1");
  EXPECT_EQ(deck[2].id, taken + "-2");
  EXPECT_EQ(deck[0].elements[0].id, creation_id(copied.id()));
  EXPECT_EQ(deck[0].elements[1].id, creation_id(copied.id()) + "-1");
}

TEST(Deck, CreationIds) {
  using quom::ContainerID;
  using quom::ContainerType;
  EXPECT_EQ(creation_id(ContainerID::Normal{0x1a2b, 63, ContainerType::Map}), "e1a2b-3f");
  EXPECT_EQ(creation_id(ContainerID::Normal{0, -1, ContainerType::Map}), "e0-ffffffff");
  EXPECT_EQ(creation_id(ContainerID::Normal{UINT64_MAX, 0, ContainerType::Map}),
            "effffffffffffffff-0");
  EXPECT_EQ(creation_id(ContainerID::new_root("slides", ContainerType::MovableList)), "slides");
}

TEST(Deck, ReadSkipsItemsOfAnotherShape) {
  DeckDoc d;
  ASSERT_TRUE(d.slides.insert(0, "not a slide").ok());
  QuomMap no_elements = d.slides.insert_container(1, QuomMap()).value();
  ASSERT_TRUE(no_elements.insert("elements", "x").ok());
  QuomMap slide = d.slide("kept");
  QuomMovableList list = d.elements(slide);
  ASSERT_TRUE(list.insert(0, 5).ok());
  QuomMap no_html = list.insert_container(1, QuomMap()).value();
  ASSERT_TRUE(no_html.insert("tag", "p").ok());
  QuomMap html_not_text = list.insert_container(2, QuomMap()).value();
  ASSERT_TRUE(html_not_text.insert("html", "text").ok());
  QuomMap no_tag = d.element(slide, "e");
  ASSERT_TRUE(no_tag.delete_("tag").ok());

  std::vector<Slide> deck = read(d.slides);
  ASSERT_EQ(deck.size(), 1u);
  EXPECT_EQ(deck[0].id, "kept");
  ASSERT_EQ(deck[0].elements.size(), 1u);
  EXPECT_EQ(deck[0].elements[0].id, "e");
  EXPECT_EQ(deck[0].elements[0].tag, "div");
  EXPECT_EQ(deck[0].elements[0].text.to_string(), "x");
}

TEST(Deck, TagsTheSourceFormCannotReadBackReadAsDiv) {
  struct Case {
    QuomValue stored;
    std::string_view reads;
  };
  const Case kCases[] = {
      {"p", "p"},
      {"DIV", "div"},
      {"Svg", "svg"},
      {"my-widget", "my-widget"},
      {"h\xc3\xa9", "h\xc3\xa9"},
      {"div onclick=x", "div"},
      {"", "div"},
      {"1p", "div"},
      {"-p", "div"},
      {"p/", "div"},
      {"p>", "div"},
      {"p\ta", "div"},
      {"p\xc2\xa0", "div"},                // no-break space
      {"p\xe3\x80\x80", "div"},            // ideographic space
      {"p\xe2\x80\x8b", "p\xe2\x80\x8b"},  // zero-width space is not white space
      {QuomValue(3), "div"},
  };
  DeckDoc d;
  QuomMap slide = d.slide();
  for (const Case& c : kCases) ASSERT_TRUE(d.element(slide).insert("tag", c.stored).ok());
  std::vector<Slide> deck = read(d.slides);
  ASSERT_EQ(deck[0].elements.size(), std::size(kCases));
  for (size_t i = 0; i < std::size(kCases); ++i) {
    EXPECT_EQ(deck[0].elements[i].tag, kCases[i].reads) << "case " << i;
  }
}

TEST(Deck, FramesOfNumbersOnly) {
  struct Case {
    std::string_view name;
    QuomValue x, y, w, h;
    std::optional<Frame> frame;
  };
  const double kHuge = 1e300;
  const Case kCases[] = {
      {"doubles", 1.5, 2.0, 3.0, 4.0, Frame{1.5, 2, 4.5, 6}},
      {"integers", int64_t{1}, int64_t{2}, int64_t{3}, int64_t{-4}, Frame{1, 2, 4, -2}},
      {"mixed", int64_t{1}, 2.5, int64_t{3}, 4.0, Frame{1, 2.5, 4, 6.5}},
      {"a string", 1.0, "2", 3.0, 4.0, std::nullopt},
      {"too large for 32 bits", 1.0, 2.0, kHuge, 4.0, std::nullopt},
      {"not a number", NAN, 2.0, 3.0, 4.0, std::nullopt},
      {"infinite", 1.0, -INFINITY, 3.0, 4.0, std::nullopt},
      {"a sum beyond 32 bits", 3e38, 0.0, 3e38, 0.0, std::nullopt},
      {"the largest float", 0.0, 0.0, 3.4028235e38, 0.0, Frame{0, 0, 3.4028235e38f, 0}},
  };
  DeckDoc d;
  QuomMap slide = d.slide();
  for (const Case& c : kCases) {
    QuomMap map = d.element(slide);
    ASSERT_TRUE(map.insert("x", c.x).ok());
    ASSERT_TRUE(map.insert("y", c.y).ok());
    ASSERT_TRUE(map.insert("w", c.w).ok());
    ASSERT_TRUE(map.insert("h", c.h).ok());
  }
  QuomMap partial = d.element(slide);
  ASSERT_TRUE(store_frame(partial, Frame{1, 2, 3, 4}).ok());
  ASSERT_TRUE(partial.delete_("h").ok());

  std::vector<Slide> deck = read(d.slides);
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].name);
    EXPECT_EQ(deck[0].elements[i].frame, kCases[i].frame);
  }
  EXPECT_EQ(deck[0].elements.back().frame, std::nullopt);
}

TEST(Deck, AttributesAreStringsWithReadableNames) {
  DeckDoc d;
  QuomMap slide = d.slide();
  const std::pair<std::string_view, QuomValue> kStored[] = {
      {"class", "big"}, {"data-x", ""}, {"Title", "T"},     {"h\xc3\xa9", "1"},
      {"\"q", "1"},     {"n", 1},       {"", "empty name"}, {"a b", "1"},
      {"a/b", "1"},     {"a=b", "1"},   {"a>", "1"},        {"a\xe2\x80\xa8", "line separator"},
  };
  quom::MapHandler attrs = attributes_child(slide);
  for (const auto& [name, value] : kStored) ASSERT_TRUE(attrs.insert(name, value).ok());
  ASSERT_TRUE(attrs.insert_container("child", quom::MapHandler::new_detached()).ok());

  const Attributes want{
      {"\"q", "1"}, {"Title", "T"}, {"class", "big"}, {"data-x", ""}, {"h\xc3\xa9", "1"}};
  EXPECT_EQ(attributes(slide), want);
  EXPECT_EQ(read(d.slides)[0].attributes, want);

  ASSERT_TRUE(slide.insert("attributes", "not a map").ok());
  EXPECT_TRUE(attributes(slide).empty());
}

TEST(Deck, SetAttribute) {
  DeckDoc d;
  QuomMap map = d.element(d.slide());
  ASSERT_TRUE(set_attribute(map, "style", "color: red").ok());
  ASSERT_TRUE(set_attribute(map, "hidden", "").ok());
  ASSERT_TRUE(set_attribute(map, "class", "a").ok());
  EXPECT_EQ(attributes(map), (Attributes{{"class", "a"}, {"hidden", ""}, {"style", "color: red"}}));

  ASSERT_TRUE(set_attribute(map, "style", "").ok());
  ASSERT_TRUE(set_attribute(map, "class", std::nullopt).ok());
  EXPECT_EQ(attributes(map), (Attributes{{"hidden", ""}}));

  const quom::VersionVector before = d.committed_version();
  ASSERT_TRUE(set_attribute(map, "hidden", "").ok());
  ASSERT_TRUE(set_attribute(map, "absent", std::nullopt).ok());
  ASSERT_TRUE(set_attribute(map, "style", "").ok());
  EXPECT_EQ(d.committed_version(), before);

  // A value that is not a string is replaced, and deleted by none.
  quom::MapHandler attrs = attributes_child(map);
  ASSERT_TRUE(attrs.insert("n", 1).ok());
  ASSERT_TRUE(attrs.insert("m", 1).ok());
  ASSERT_TRUE(set_attribute(map, "n", "1").ok());
  ASSERT_TRUE(set_attribute(map, "m", std::nullopt).ok());
  EXPECT_EQ(attrs.get("n"), QuomValue("1"));
  EXPECT_FALSE(attrs.get("m"));

  // A missing "attributes", or one of another kind, is made a map first.
  ASSERT_TRUE(map.insert("attributes", 3).ok());
  ASSERT_TRUE(set_attribute(map, "class", "b").ok());
  EXPECT_EQ(attributes(map), (Attributes{{"class", "b"}}));
  ASSERT_TRUE(map.delete_("attributes").ok());
  ASSERT_TRUE(set_attribute(map, "id", "x").ok());
  EXPECT_EQ(attributes(map), (Attributes{{"id", "x"}}));
}

TEST(Deck, SetAttributesWritesTheDifference) {
  DeckDoc d;
  QuomMap map = d.element(d.slide());
  const Attributes first{{"a", "1"}, {"b", "2"}, {"style", "x: y"}};
  ASSERT_TRUE(set_attributes(map, first).ok());
  EXPECT_EQ(attributes(map), first);

  quom::VersionVector before = d.committed_version();
  ASSERT_TRUE(set_attributes(map, attributes(map)).ok());
  EXPECT_EQ(d.committed_version(), before);

  const Attributes second{{"b", "3"}, {"c", ""}, {"style", ""}};
  ASSERT_TRUE(set_attributes(map, second).ok());
  EXPECT_EQ(attributes(map), (Attributes{{"b", "3"}, {"c", ""}}));

  // No attributes wanted where none are stored: not even an "attributes" map is made.
  QuomMap bare = d.slides.insert_container(0, QuomMap()).value();
  before = d.committed_version();
  ASSERT_TRUE(set_attributes(bare, {}).ok());
  EXPECT_EQ(d.committed_version(), before);
  EXPECT_FALSE(bare.get("attributes"));
}

TEST(Deck, Declarations) {
  struct Case {
    std::string_view style;
    Declarations want;
  };
  const Case kCases[] = {
      {"", {}},
      {";;", {}},
      {"color: red;", {{"color", "red"}}},
      {"a: 1;; b: 2;", {{"a", "1"}, {"b", "2"}}},
      {" COLOR : Red ", {{"color", "Red"}}},
      {"background: url(a;b.png); x: 1", {{"background", "url(a;b.png)"}, {"x", "1"}}},
      {"font-family: 'A;B', \"C;D\"", {{"font-family", "'A;B', \"C;D\""}}},
      {"content: &quot;a&quot;; x: 1", {{"content", "&quot;a&quot;"}, {"x", "1"}}},
      // A reference is no quote: the ";" between a and b separates.
      {"content: &quot;a;b&quot;", {{"content", "&quot;a"}}},
      {"content: '&#59;'; x: 1", {{"content", "'&#59;'"}, {"x", "1"}}},
      {"x: 'it\"s;'", {{"x", "'it\"s;'"}}},
      {"f: a(b)) ; g: 1", {{"f", "a(b))"}, {"g", "1"}}},
      {"f: ((a); g: 1", {{"f", "((a); g: 1"}}},
      {"no colon; : empty name; x:", {{"x", ""}}},
      {"a: b: c", {{"a", "b: c"}}},
      {"\xe3\x80\x80Left\xc2\xa0:\xc2\xa0"
       "1px\xe2\x80\xa8",
       {{"left", "1px"}}},
      {"x: 'unclosed; y: 1", {{"x", "'unclosed; y: 1"}}},
      {"x: a &amp", {{"x", "a &amp"}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.style);
    EXPECT_EQ(declarations(c.style), c.want);
  }
}

TEST(Deck, StyleOf) {
  EXPECT_EQ(style_of({{"a", "1"}, {"b", "2"}}), "a: 1; b: 2");
  EXPECT_EQ(style_of({{"color", ""}}), "color: ");
  EXPECT_EQ(style_of({}), "");
  const std::string style = "left: 1px; content: \"a;b\"; top: 2px";
  EXPECT_EQ(style_of(declarations(style)), style);
}

TEST(Deck, NewElementBuilders) {
  const NewElement e = NewElement::text("title", Frame{1, 2, 3, 4}).anchored("bottom");
  EXPECT_EQ(
      e, (NewElement{
             "div", "", {{"data-anchor", "bottom"}, {"data-role", "title"}}, Frame{1, 2, 3, 4}}));
}

TEST(Deck, Lookups) {
  DeckDoc d;
  QuomMap slide = d.slide("s");
  ASSERT_TRUE(slide.insert("n", 1).ok());
  ASSERT_TRUE(d.slides.insert(1, "plain").ok());
  EXPECT_EQ(string(slide, "id"), "s");
  EXPECT_EQ(string(slide, "n"), std::nullopt);
  EXPECT_EQ(string(slide, "elements"), std::nullopt);
  EXPECT_EQ(string(slide, "absent"), std::nullopt);
  EXPECT_EQ(map_at(d.slides, 0), slide);
  EXPECT_EQ(map_at(d.slides, 1), std::nullopt);
  EXPECT_EQ(map_at(d.slides, 2), std::nullopt);
  EXPECT_EQ(map_at(d.slides, SIZE_MAX), std::nullopt);
}

}  // namespace deck_test_local
}  // namespace
}  // namespace tessavant::engine::deck
