// The deck source on real decks: a talk and a report written by hand, and the slides the office
// suite exports as HTML (converted live, and once into the corpus). Each source, read and written
// into a fresh deck, writes out as the same bytes, also on a second replica that imported the deck.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/deck_html.h"
#include "engine/geometry.h"
#include "engine/internal/html_tag.h"
#include "engine/roots.h"
#include "engine/tests/corpus.h"
#include "engine/tests/office_suite.h"
#include "quom-internal/encoding/apply_decoded_changes.h"
#include "quom-internal/encoding/export_mode.h"
#include "quom-internal/quom/commit_options.h"
#include "quom-internal/txn/transaction.h"

namespace tessavant::engine::html {
namespace {
namespace deck_html_corpus_test_local {

namespace fs = std::filesystem;
using quom::api::QuomMap;
using quom::api::QuomMovableList;

QuomMovableList slides_of(const quom::QuomDoc& doc) {
  return QuomMovableList(*doc.try_get_movable_list("slides"));
}

// The parsed source written into `doc` through the deck operations, then committed.
void write_into(const Source& source, quom::QuomDoc& doc) {
  doc.start_auto_commit();
  ASSERT_TRUE(
      root_text(doc, "head").insert(0, source.head, quom::TextHandler::PosType::kUnicode).ok());
  const QuomMovableList slides = slides_of(doc);
  for (size_t s = 0; s < source.slides.size(); ++s) {
    const SourceSlide& slide = source.slides[s];
    QuomMap map = deck::insert_slide(slides, s, deck::SlideLayout::Blank).value();
    if (slide.id) {
      ASSERT_TRUE(map.insert("id", *slide.id).ok());
    }
    ASSERT_TRUE(deck::set_attributes(map, slide.attributes).ok());
    const QuomMovableList elements(
        *map.handler().get_("elements")->as_handler()->get_if<quom::MovableListHandler>());
    for (size_t e = 0; e < slide.elements.size(); ++e) {
      const SourceElement& element = slide.elements[e];
      QuomMap made = deck::insert_element(elements, e,
                                          deck::NewElement{element.tag, element.html,
                                                           element.attributes, element.frame})
                         .value();
      if (element.id) {
        ASSERT_TRUE(made.insert("id", *element.id).ok());
      }
    }
  }
  quom::CommitOptions renew;
  renew.immediate_renew = true;
  doc.commit_internal(renew, false);
}

// `text` (a whole file: the source and one line feed) reads, and writes back as the same bytes from
// a fresh deck and from a replica that imported it.
void round_trips(const std::string& text) {
  ASSERT_TRUE(text.ends_with("\n"));
  const std::string body = text.substr(0, text.size() - 1);
  auto source = parse(body);
  ASSERT_TRUE(source.ok()) << to_string(source.error());
  quom::QuomDoc doc;
  write_into(*source, doc);
  EXPECT_EQ(of(doc, source->original), body);

  quom::QuomDoc replica;
  ASSERT_TRUE(replica
                  .import_with_history_mode(doc.export_(quom::ExportMode::Snapshot{}).value(),
                                            quom::InternalString(), false)
                  .ok());
  EXPECT_EQ(of(replica, source->original), body);
}

TEST(DeckHtmlCorpus, CorpusDecksRoundTrip) {
  struct Deck {
    std::string_view file;
    size_t slides;
  };
  for (const Deck& d :
       {Deck{"talk.vslides", 30}, Deck{"report.vslides", 12}, Deck{"office-export.vslides", 2}}) {
    SCOPED_TRACE(d.file);
    const std::string text = corpus::file(d.file);
    ASSERT_FALSE(text.empty());
    auto source = parse(text);
    ASSERT_TRUE(source.ok()) << to_string(source.error());
    EXPECT_EQ(source->slides.size(), d.slides);
    size_t framed = 0;
    for (const SourceSlide& slide : source->slides) {
      for (const SourceElement& element : slide.elements) framed += element.frame ? 1 : 0;
    }
    EXPECT_GT(framed, d.slides);
    round_trips(text);
  }
  auto report = parse(corpus::file("report.vslides"));
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->original, "water-report 2025 & appendix.pptx");
  EXPECT_EQ(report->slides[0].elements[2].tag, "img");
  EXPECT_EQ(report->slides[8].elements[2].attributes.at("title"), "Operator's tip");
}

// Two slides: a title and a subtitle, then a nested list.
constexpr std::string_view kFlatSlides = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.presentation">
 <office:body><office:presentation>
  <draw:page draw:name="Intro">
   <draw:frame presentation:class="title" svg:x="2cm" svg:y="2cm" svg:width="20cm" svg:height="3cm">
    <draw:text-box><text:p>Quarterly review &amp; outlook</text:p></draw:text-box></draw:frame>
   <draw:frame presentation:class="subtitle" svg:x="2cm" svg:y="6cm" svg:width="20cm" svg:height="2cm">
    <draw:text-box><text:p>Sales, costs and "next steps"</text:p></draw:text-box></draw:frame>
  </draw:page>
  <draw:page draw:name="Points">
   <draw:frame presentation:class="outline" svg:x="2cm" svg:y="2cm" svg:width="20cm" svg:height="10cm">
    <draw:text-box><text:list><text:list-item><text:p>Revenue up 12%</text:p></text:list-item>
     <text:list-item><text:p>Costs &lt; plan</text:p>
      <text:list><text:list-item><text:p>travel</text:p></text:list-item></text:list></text:list-item>
    </text:list></draw:text-box></draw:frame>
  </draw:page>
 </office:presentation></office:body>
</office:document>
)";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The office suite's HTML export of kFlatSlides; empty when the suite could not make it.
std::string exported_html() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      (fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") / "deck-html-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  const fs::path scratch = pattern;
  std::ofstream(scratch / "slides.fodp", std::ios::binary) << kFlatSlides;
  const fs::path exported = office_suite::convert(scratch, scratch / "slides.fodp", "html");
  std::string html = exported.empty() ? std::string() : read_file(exported);
  fs::remove_all(scratch);
  return html;
}

// The position of the next start tag at or after `s.pos` and before `end`, skipping comments and
// text; `end` when there is none.
size_t next_tag(Scanner& s, size_t end) {
  for (size_t p = s.text.find('<', s.pos); p < end; p = s.text.find('<', p + 1)) {
    if (s.text.substr(p).starts_with("<!--")) {
      p = s.text.find("-->", p);
      if (p == std::string_view::npos) return end;
      continue;
    }
    s.pos = p;
    if (s.at_tag()) return p;
  }
  return end;
}

// The exported pages as a deck source: each page's <div> a slide, each of its child elements an
// element stacked down the slide, the export's <style> the head.
std::string deck_of_export(std::string_view html) {
  std::string head;
  const size_t style = html.find("<style>");
  const size_t style_end = html.find("</style>");
  if (style != std::string_view::npos && style_end != std::string_view::npos) {
    head = std::string(html.substr(style, style_end + 8 - style));
  }
  std::vector<std::string> sections;
  Scanner s(html);
  s.pos = html.find("<body");
  if (s.pos == std::string_view::npos) return {};
  if (!s.tag().ok()) return {};
  for (size_t at = next_tag(s, html.size()); at < html.size(); at = next_tag(s, html.size())) {
    const Tag page = s.tag().value();
    if (page.name == "body" || page.self_closing || is_void(page.name)) break;
    const Range inner = s.content(page.name, page.start).value();
    const size_t after_page = s.pos;
    auto [id, attributes] = split_id(s.line_starts, page).value();
    if (!id) continue;  // the export's spacers between pages
    size_t count = 0;
    std::string section_text = "<section" + html::attributes(*id, attributes, std::nullopt) + ">\n";
    s.pos = inner.start;
    float top = 40;
    for (size_t e = next_tag(s, inner.end); e < inner.end; e = next_tag(s, inner.end)) {
      const Tag tag = s.tag().value();
      std::string content;
      if (!tag.self_closing && !is_void(tag.name)) {
        const Range r = s.content(tag.name, tag.start).value();
        content = std::string(html.substr(r.start, r.end - r.start));
      }
      auto [element_id, element_attributes] = split_id(s.line_starts, tag).value();
      const std::string eid = element_id.value_or(*id + "-" + std::to_string(++count));
      // The export sizes frames in centimetres; the deck places them in pixels.
      deck::Frame frame{60, top, 900, top + 100};
      if (auto style = element_attributes.find("style"); style != element_attributes.end()) {
        deck::Declarations kept;
        for (auto& [name, value] : deck::declarations(style->second)) {
          const float cm = value.ends_with("cm") ? std::strtof(value.c_str(), nullptr) : -1;
          if (name == "width" && cm >= 0) {
            frame.right = frame.left + geometry::round_hundredths(cm * 96 / 2.54f);
          } else if (name == "height" && cm >= 0) {
            frame.bottom = frame.top + geometry::round_hundredths(cm * 96 / 2.54f);
          } else {
            kept.emplace_back(name, value);
          }
        }
        style->second = deck::style_of(kept);
        if (kept.empty()) element_attributes.erase(style);
      }
      section_text += "<" + tag.name + html::attributes(eid, element_attributes, frame) + ">";
      if (!is_void(tag.name)) section_text += content + "</" + tag.name + ">";
      section_text += "\n";
      top = frame.bottom + 10;
    }
    sections.push_back(section_text + "</section>");
    s.pos = after_page;
  }
  return document("slides.odp", head, sections) + "\n";
}

TEST(DeckHtmlCorpus, OfficeSuiteSlidesRoundTrip) {
  const std::string html = exported_html();
  ASSERT_NE(html.find("Quarterly review"), std::string::npos) << "no export from the office suite";
  const std::string deck = deck_of_export(html);
  auto source = parse(deck.substr(0, deck.size() - 1));
  ASSERT_TRUE(source.ok()) << to_string(source.error()) << "\n" << deck;
  ASSERT_EQ(source->slides.size(), 2u) << deck;
  EXPECT_EQ(source->slides[0].id, "Intro");
  EXPECT_EQ(source->slides[1].id, "Points");
  EXPECT_GE(source->slides[0].elements.size(), 2u);
  EXPECT_NE(source->slides[1].elements[0].html.find("<ul><li>"), std::string::npos);
  EXPECT_EQ(source->original, "slides.odp");
  round_trips(deck);
}

}  // namespace deck_html_corpus_test_local
}  // namespace
}  // namespace tessavant::engine::html
