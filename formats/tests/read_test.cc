#include "formats/read.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "formats/testing/zip_fixture.h"

namespace tessavant::formats::read {
namespace {
namespace read_test_local {

pugi::xml_document xml(std::string_view text) {
  auto doc = parse(text);
  if (!doc.ok()) ADD_FAILURE() << doc.error();
  return doc.ok() ? std::move(doc).value() : pugi::xml_document();
}

// `style` after folding the run properties `properties` (an rPr element's XML) into it.
Style folded(Style style, std::string_view properties) {
  pugi::xml_document doc = xml(properties);
  style.word(doc.document_element());
  return style;
}

Style style_of(std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  Style style;
  for (const auto& [key, value] : values) style.set(key, value);
  return style;
}

TEST(ReadLength, Units) {
  struct Case {
    std::optional<std::string_view> text;
    float points;
  };
  const Case kCases[] = {
      {"2.54cm", 72}, {"1in", 72},      {"10px", 7.5}, {"12", 12},        {"25.4mm", 72},
      {"3pt", 3},     {"-1.5in", -108}, {"+2pt", 2},   {"1e1pt", 10},     {".5in", 36},
      {"2.in", 144},  {"12PT", 0},      {"50%", 0},    {std::nullopt, 0}, {"", 0},
      {"cm", 0},      {" 1in", 0},      {"1 in", 0},   {"1em", 0},        {"infpt", 0},
      {"nan", 0},     {"1e", 0},        {"--1pt", 0},  {"0x10pt", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text.value_or("(none)"));
    EXPECT_FLOAT_EQ(length(c.text), c.points);
  }
  // Past the float range the length is infinite rather than an undefined conversion.
  EXPECT_EQ(length("1e39in"), std::numeric_limits<float>::infinity());
  EXPECT_EQ(length("-1e300"), -std::numeric_limits<float>::infinity());
}

TEST(ReadFamily, Classes) {
  struct Case {
    std::string_view name;
    std::string_view family;
  };
  const Case kCases[] = {
      {"Courier New", "mono"},
      {"DejaVu Sans Mono", "mono"},
      {"Liberation Mono", "mono"},
      {"Times New Roman", "serif"},
      {"Microsoft Sans Serif", "serif"},
      {"sans-serif", "serif"},
      {"CAMBRIA", "serif"},
      {"Petrona", "serif"},
      {"PT Sans", "sans"},
      {"", "sans"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(family(c.name), c.family);
  }
}

TEST(ReadAlignment, Words) {
  struct Case {
    std::string_view word;
    std::optional<std::string_view> alignment;
  };
  const Case kCases[] = {
      {"center", "center"},    {"both", "justify"},      {"justify", "justify"},
      {"right", "end"},        {"end", "end"},           {"left", std::nullopt},
      {"start", std::nullopt}, {"Center", std::nullopt}, {"", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(alignment(c.word), c.alignment);
  }
}

TEST(ReadStyle, SetLowerCasesColoursOnly) {
  Style style;
  style.set("color", "#FF88Aa");
  style.set("link", "HTTP://X/Ab");
  style.set("fill", "#ABCDEF");
  EXPECT_EQ(style.get("color"), "#ff88aa");
  EXPECT_EQ(style.get("link"), "HTTP://X/Ab");
  EXPECT_EQ(style.get("fill"), "#ABCDEF");
  style.set("link", "y");
  EXPECT_EQ(style.get("link"), "y");
  // A copy is independent of its original.
  Style copy = style;
  copy.remove("link");
  EXPECT_TRUE(style.contains("link"));
  EXPECT_FALSE(copy.contains("link"));
  EXPECT_EQ(copy.get("link"), std::nullopt);
}

TEST(ReadStyle, WordRunProperties) {
  const Style bold = style_of({{"bold", "true"}});
  const Style coloured = style_of({{"color", "#112233"}});
  struct Case {
    std::string_view name;
    Style before;
    std::string properties;
    Style after;
  };
  const std::string_view w = R"(xmlns:w="urn:w")";
  auto rpr = [&](std::string_view inner) {
    return "<w:rPr " + std::string(w) + ">" + std::string(inner) + "</w:rPr>";
  };
  const std::vector<Case> kCases = {
      {"b val 0 removes bold", bold, rpr(R"(<w:b w:val="0"/>)"), {}},
      {"b val false", bold, rpr(R"(<w:b w:val="false"/>)"), {}},
      {"u val none", style_of({{"underline", "true"}}), rpr(R"(<w:u w:val="none"/>)"), {}},
      {"b without val", {}, rpr("<w:b/>"), bold},
      {"b val 1", {}, rpr(R"(<w:b w:val="1"/>)"), bold},
      {"b val False is not false", {}, rpr(R"(<w:b w:val="False"/>)"), bold},
      {"i u strike",
       {},
       rpr("<w:i/><w:u w:val=\"single\"/><w:strike/>"),
       style_of({{"italic", "true"}, {"underline", "true"}, {"strike", "true"}})},
      {"dstrike is not strike", {}, rpr("<w:dstrike/>"), {}},
      {"sz 21", {}, rpr(R"(<w:sz w:val="21"/>)"), style_of({{"size", "10"}})},
      {"sz 4", {}, rpr(R"(<w:sz w:val="4"/>)"), style_of({{"size", "6"}})},
      {"sz 1000", {}, rpr(R"(<w:sz w:val="1000"/>)"), style_of({{"size", "200"}})},
      {"sz +24", {}, rpr(R"(<w:sz w:val="+24"/>)"), style_of({{"size", "12"}})},
      {"sz 65535", {}, rpr(R"(<w:sz w:val="65535"/>)"), style_of({{"size", "200"}})},
      {"sz overflow", {}, rpr(R"(<w:sz w:val="65536"/>)"), {}},
      {"sz lone plus", {}, rpr(R"(<w:sz w:val="+"/>)"), {}},
      {"sz negative", {}, rpr(R"(<w:sz w:val="-4"/>)"), {}},
      {"sz empty", {}, rpr(R"(<w:sz w:val=""/>)"), {}},
      {"sz fraction", {}, rpr(R"(<w:sz w:val="24.5"/>)"), {}},
      {"sz without val", {}, rpr("<w:sz/>"), {}},
      {"color FF8800", {}, rpr(R"(<w:color w:val="FF8800"/>)"), style_of({{"color", "#ff8800"}})},
      {"color auto", coloured, rpr(R"(<w:color w:val="auto"/>)"), coloured},
      {"color of six characters, unchecked",
       {},
       rpr(R"(<w:color w:val="zzzzzz"/>)"),
       style_of({{"color", "#zzzzzz"}})},
      {"rFonts ascii",
       {},
       rpr(R"(<w:rFonts w:ascii="Courier New" w:hAnsi="Arial"/>)"),
       style_of({{"family", "mono"}})},
      {"rFonts without ascii", {}, rpr(R"(<w:rFonts w:hAnsi="Courier New"/>)"), {}},
      {"first val wins", {}, rpr(R"(<w:b w:val="0" x:val="1" xmlns:x="urn:x"/>)"), {}},
      {"namespace ignored",
       {},
       "<rPr><b/><sz val=\"30\"/></rPr>",
       style_of({{"bold", "true"}, {"size", "15"}})},
      {"document order: later wins",
       {},
       rpr(R"(<w:b/><w:b w:val="0"/><w:sz w:val="20"/><w:sz w:val="30"/>)"),
       style_of({{"size", "15"}})},
      {"grandchildren ignored", {}, rpr("<w:x><w:b/></w:x>"), {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(folded(c.before, c.properties).values(), c.after.values());
  }
  Style unchanged = bold;
  unchanged.word(pugi::xml_node());
  EXPECT_EQ(unchanged.values(), bold.values());
}

TEST(ReadSpan, Attributes) {
  EXPECT_EQ(span({}, "<"), "<span>&lt;</span>");
  EXPECT_EQ(span({}, ""), "<span></span>");
  EXPECT_EQ(span(style_of({{"bold", "true"}, {"align", "center"}}), "x"),
            R"(<span bold="true">x</span>)");
  EXPECT_EQ(
      span(style_of({{"list", "bullet"}, {"fill", "#fff"}, {"indent", "2"}, {"block", "title"}}),
           "t"),
      "<span>t</span>");
  EXPECT_EQ(
      span(style_of({{"size", "12"}, {"link", "a?b=\"1\"&c"}, {"color", "#ABCDEF"}}), "a & b"),
      R"(<span color="#abcdef" link="a?b=&quot;1&quot;&amp;c" size="12">a &amp; b</span>)");
}

TEST(ReadChild, FirstDirectChildByLocalName) {
  pugi::xml_document doc =
      xml(R"(<a xmlns:p="urn:p"><x><b id="deep"/></x>text<p:b id="1"/><b id="2"/></a>)");
  pugi::xml_node a = doc.document_element();
  EXPECT_EQ(attribute(child(a, "b"), "id"), "1");
  EXPECT_FALSE(child(a, "c"));
  EXPECT_FALSE(child(child(a, "c"), "b"));
  EXPECT_EQ(attribute(child(child(a, "x"), "b"), "id"), "deep");
}

TEST(ReadAttribute, LocalNameAndDeclarations) {
  pugi::xml_document doc =
      xml(R"(<a xmlns:val="urn:v" xmlns="urn:d" p:val="1" val="2" xmlns:p="urn:p"/>)");
  pugi::xml_node a = doc.document_element();
  // Namespace declarations are not attributes: "xmlns:val" is not a "val".
  EXPECT_EQ(attribute(a, "val"), "1");
  EXPECT_EQ(attribute(a, "xmlns"), std::nullopt);
  EXPECT_EQ(attribute(a, "p"), std::nullopt);
  EXPECT_EQ(attribute(pugi::xml_node(), "val"), std::nullopt);
  // A parser's name and a viewed text read alike: what follows the last colon.
  const std::pair<const char*, std::string_view> kNames[] = {
      {"w:b", "b"}, {"b", "b"}, {"a:b:c", "c"}, {"w:", ""}, {":b", "b"}, {"", ""}};
  for (const auto& [qualified, local] : kNames) {
    SCOPED_TRACE(qualified);
    EXPECT_EQ(local_name(qualified), local);
    EXPECT_EQ(local_name(std::string_view(qualified)), local);
  }
}

TEST(ReadParse, Settings) {
  // White-space-only text is kept, a byte-order mark skipped.
  pugi::xml_document doc = xml("\xef\xbb\xbf<a> <b/>\n</a>");
  pugi::xml_node first = doc.document_element().first_child();
  EXPECT_EQ(first.type(), pugi::node_pcdata);
  EXPECT_STREQ(first.value(), " ");
  EXPECT_STREQ(doc.document_element().name(), "a");

  struct Case {
    std::string_view text;
    std::string_view error;
  };
  const Case kCases[] = {
      {R"(<!DOCTYPE d [<!ENTITY e "x">]><d>&e;</d>)", "document type declarations are not read"},
      {"<!DOCTYPE d><d/>", "document type declarations are not read"},
      {"<a><b></a>", "Start-end tags mismatch at byte 8"},
      {"", "No document element found at byte 0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    auto got = parse(c.text);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().chain(), c.error);
  }
  // An entity that is not defined is never expanded.
  pugi::xml_document custom = xml("<a>&e;&amp;</a>");
  EXPECT_STREQ(custom.document_element().text().get(), "&e;&");
}

// The tags of a part reach the check as they arrive, whatever markup lies across the places where
// the text is read on: a quoted ">" or "/>", a comment, a section or an instruction holding tags,
// an end tag with white space.
TEST(ReadPart, TagsAsTheyArrive) {
  struct Case {
    std::string_view markup;
    std::string_view tags;  // name and kind ("<" open, "/" empty, ">" close) of each
  };
  const Case kCases[] = {
      {R"(<p:a x="1>2" y='/>' z="3"/>)", "a/"},
      {R"(<a x="/">t</a>)", "a< a>"},
      {"<a:b\n\t>text</a:b \n>", "b< b>"},
      {"<g\n/>", "g/"},
      {"<!-- <c> -- --->", ""},
      {"<![CDATA[<d></d>]]]>", ""},
      {"<?pi <e>?\?>", ""},
      {"<f/><f></f>", "f/ f< f>"},
  };
  // The text is read on at each power of two from 64 KiB and each MiB after.
  constexpr size_t kBoundary = size_t{1} << 20;
  for (const Case& c : kCases) {
    for (size_t before = 0; before <= 12; ++before) {
      SCOPED_TRACE(testing::Message() << c.markup << " starting " << before << " before a step");
      const std::string head = "<r>";
      const std::string text = head + std::string(kBoundary - before - head.size(), 'x') +
                               std::string(c.markup) + "</r>";
      auto package = Package::open(zip_fixture::archive({{.name = "p.xml", .data = text}}));
      ASSERT_TRUE(package.ok());
      std::string tags;
      auto doc = part(*package, "p.xml", [&](std::string_view name, TagKind kind) {
        tags += std::string(name) + (kind == TagKind::kOpen    ? "<"
                                     : kind == TagKind::kEmpty ? "/"
                                                               : ">");
        tags += ' ';
        return quom::Result<void, Error>();
      });
      ASSERT_TRUE(doc.ok()) << doc.error();
      EXPECT_EQ(tags, "r< " + (c.tags.empty() ? "" : std::string(c.tags) + " ") + "r> ");
    }
  }
}

// The check's refusal ends the read as it is, the part's node bound as invalid Office XML, each
// before the rest of the part is inflated: its damaged end is never reached.
TEST(ReadPart, RefusedFromItsStart) {
  const auto repeated = [](std::string_view piece, size_t n) {
    std::string out = "<r>";
    for (size_t i = 0; i < n; ++i) out += piece;
    return out + "</r>";
  };
  const std::string many = repeated("<a/>", 800'000);
  auto package = Package::open(zip_fixture::archive({
      {.name = "damaged", .data = many, .crc = 1},
      {.name = "nodes", .data = repeated("x<b/>", kMaxPartNodes / 2 + 500'000), .crc = 1},
  }));
  ASSERT_TRUE(package.ok());
  int seen = 0;
  auto refused = part(*package, "damaged", [&](std::string_view, TagKind) {
    return ++seen > 1000 ? quom::Result<void, Error>(quom::err(Error("too many")))
                         : quom::Result<void, Error>();
  });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().chain(), "too many");
  auto damaged = part(*package, "damaged");
  ASSERT_FALSE(damaged.ok());
  EXPECT_EQ(damaged.error().chain(), "CRC error");
  auto nodes = part(*package, "nodes");
  ASSERT_FALSE(nodes.ok());
  EXPECT_EQ(nodes.error().chain(),
            "invalid Office XML: the XML part holds more than 5,000,000 nodes");
}

}  // namespace read_test_local
}  // namespace
}  // namespace tessavant::formats::read
