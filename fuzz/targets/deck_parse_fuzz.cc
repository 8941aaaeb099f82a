// The strict reader of a deck's HTML source. Any text is read or refused with a message that names
// its line. An accepted source's slides and elements are slices of the text, in order and nested;
// written into a fresh deck and written out again, it reads back with the same slides, tags,
// contents, attributes and ids.
#include <fmt/format.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "engine/deck.h"
#include "engine/deck_html.h"
#include "engine/roots.h"
#include "engine/xml_chars.h"
#include "fuzz/fuzz_dir.h"
#include "fuzz/round_trip.h"
#include "quom-internal/txn/transaction.h"

namespace quom::fuzz {
namespace {
namespace deck_parse_fuzz_local {

namespace deck = tessavant::engine::deck;
namespace html = tessavant::engine::html;

constexpr uint64_t kPeer = 0x5eed;

bool starts_without_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool is_utf8(std::string_view s) {
  for (int32_t i = 0, n = static_cast<int32_t>(s.size()); i < n;) {
    UChar32 c = 0;
    U8_NEXT(s.data(), i, n, c);
    if (c < 0) return false;
  }
  return true;
}

void check_slices(std::string_view text, const html::Source& source) {
  size_t after = 0;
  for (const html::SourceSlide& slide : source.slides) {
    require(after <= slide.start && slide.start < slide.end && slide.end <= text.size(),
            "slides in order, inside the text");
    const std::string_view s = text.substr(slide.start, slide.end - slide.start);
    require(starts_without_case(s, "<section") && s.ends_with(">"), "a slide slices a section");
    size_t inner = slide.start + 1;
    for (const html::SourceElement& element : slide.elements) {
      require(inner <= element.start && element.start < element.end && element.end < slide.end,
              "elements in order, inside their slide");
      const std::string_view e = text.substr(element.start, element.end - element.start);
      require(starts_without_case(e, "<" + element.tag) && e.ends_with(">"),
              "an element slices its tag");
      require(element.html.empty() || e.find(element.html) != std::string_view::npos,
              "an element's content lies inside it");
      if (element.frame) {
        const deck::Frame& f = *element.frame;
        require(std::isfinite(f.left) && std::isfinite(f.top) && std::isfinite(f.right) &&
                    std::isfinite(f.bottom) && f.left <= f.right && f.top <= f.bottom,
                "a finite frame");
      }
      inner = element.end;
    }
    after = slide.end;
  }
}

// The source written into a fresh deck; false when the engine refuses its text.
bool build(const html::Source& source, QuomDoc& doc) {
  doc.inner()->peer->store(kPeer);
  doc.start_auto_commit();
  const api::QuomMovableList slides(*doc.try_get_movable_list("slides"));
  if (!tessavant::engine::root_text(doc, "head")
           .insert(0, source.head, TextHandler::PosType::kUnicode)
           .ok()) {
    return false;
  }
  for (size_t s = 0; s < source.slides.size(); ++s) {
    const html::SourceSlide& slide = source.slides[s];
    auto map = deck::insert_slide(slides, s, deck::SlideLayout::Blank);
    if (!map.ok()) return false;
    if (slide.id && !map->insert("id", *slide.id).ok()) return false;
    if (!deck::set_attributes(*map, slide.attributes).ok()) return false;
    const api::QuomMovableList elements(
        *map->handler().get_("elements")->as_handler()->get_if<MovableListHandler>());
    for (size_t e = 0; e < slide.elements.size(); ++e) {
      const html::SourceElement& element = slide.elements[e];
      auto made = deck::insert_element(
          elements, e,
          deck::NewElement{element.tag, element.html, element.attributes, element.frame});
      if (!made.ok()) return false;
      if (element.id && !made->insert("id", *element.id).ok()) return false;
    }
  }
  return true;
}

bool near(float a, float b) {
  return std::fabs(a - b) <= 0.02f;
}

bool same_frames(const std::optional<deck::Frame>& a, const std::optional<deck::Frame>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  // Far from the slide, floats hold no hundredths and the sums drift; nothing to compare there.
  for (float v : {a->left, a->top, a->right, a->bottom}) {
    if (std::fabs(v) > 1e5f) return true;
  }
  return near(a->left, b->left) && near(a->top, b->top) && near(a->right, b->right) &&
         near(a->bottom, b->bottom);
}

// Attributes as the writer puts them: the style's declarations joined again (none dropping it), a
// value holding both quotes with "&quot;" for its double quotes, and without the attribute named
// "=" (which the deck does not keep, as it cannot be written as one name).
deck::Attributes as_written(deck::Attributes attributes) {
  attributes.erase("=");
  if (auto style = attributes.find("style"); style != attributes.end()) {
    style->second = deck::style_of(deck::declarations(style->second));
    if (style->second.empty()) attributes.erase(style);
  }
  for (auto& [name, value] : attributes) {
    if (value.find('"') == std::string::npos || value.find('\'') == std::string::npos) continue;
    std::string quoted;
    for (char c : value) {
      if (c == '"') {
        quoted += "&quot;";
      } else {
        quoted += c;
      }
    }
    value = std::move(quoted);
  }
  return attributes;
}

// Whether a source id has the form of a creation id of the deck that build makes: the reading
// gives such an id to one item only, the one it names or the one it was given to.
bool a_creation_id_of_the_build(const std::optional<std::string>& id) {
  return id && id->starts_with(fmt::format("e{:x}-", kPeer));
}

// Names and contents that are not UTF-8 are the engine's to mend, and the writer puts U+FFFD for
// each control character: only UTF-8 sources without one are compared.
void check_rewrite(std::string_view text, const html::Source& source) {
  if (!is_utf8(text) || tessavant::engine::xml::xml_chars::has_control(text)) return;
  QuomDoc doc;
  if (!build(source, doc)) return;
  const std::string written = html::of(doc, source.original);
  auto again = html::parse(written);
  require(again.ok(), "a written deck reads back");
  require(again->head == source.head && again->original == source.original,
          "the head and the original read back");
  require(again->slides.size() == source.slides.size(), "the slides read back");
  for (size_t s = 0; s < source.slides.size(); ++s) {
    const html::SourceSlide& was = source.slides[s];
    const html::SourceSlide& now = again->slides[s];
    require(!was.id || was.id == now.id || a_creation_id_of_the_build(was.id),
            "a slide id reads back");
    require(now.attributes == as_written(was.attributes), "a slide's attributes read back");
    require(now.elements.size() == was.elements.size(), "a slide's elements read back");
    for (size_t e = 0; e < was.elements.size(); ++e) {
      const html::SourceElement& a = was.elements[e];
      const html::SourceElement& b = now.elements[e];
      require(!a.id || a.id == b.id || a_creation_id_of_the_build(a.id),
              "an element id reads back");
      require(a.tag == b.tag && a.html == b.html, "an element's tag and content read back");
      require(b.attributes == as_written(a.attributes), "an element's attributes read back");
      require(same_frames(a.frame, b.frame), "an element's frame reads back");
    }
  }
}

void run(BytesView input) {
  const std::string_view text = as_chars(input);
  auto source = html::parse(text);
  if (!source.ok()) {
    const auto* invalid = source.error().get_if<tessavant::engine::source::Error::Invalid>();
    require(invalid != nullptr && invalid->message.starts_with("line "),
            "a refusal names its line");
    return;
  }
  check_slices(text, *source);
  check_rewrite(text, *source);
}

Bytes text_bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

std::vector<Bytes> seeds() {
  std::vector<Bytes> out;
  {
    QuomDoc doc;
    doc.inner()->peer->store(kPeer);
    doc.start_auto_commit();
    const api::QuomMovableList slides(*doc.try_get_movable_list("slides"));
    const api::QuomMap first = deck::insert_slide(slides, 0, deck::SlideLayout::Title).value();
    const api::QuomMap second = deck::insert_slide(slides, 1, deck::SlideLayout::Blank).value();
    require(deck::set_attribute(second, "class", "it's \"dark\"").ok(), "a seed edit");
    const api::QuomMovableList elements(
        *second.handler().get_("elements")->as_handler()->get_if<MovableListHandler>());
    const std::vector<deck::NewElement> made = {
        {"SCRIPT", "if (a < b) x = '</script>';", {}, std::nullopt},
        {"svg", "<circle r='1'/>", {{"viewBox", "0 0 1 1"}}, deck::Frame{-0.001f, 1, 2, 3}},
        {"img", "", {{"src", "a.png"}, {"alt", ""}}, deck::Frame{10.125f, 5, 0, 0}},
        {"ul", "<li>a<li>b</ul>", {{"style", "color: red; font: 'a;b'"}}, std::nullopt},
    };
    for (size_t i = 0; i < made.size(); ++i) {
      require(deck::insert_element(elements, i, made[i]).ok(), "a seed edit");
    }
    require(tessavant::engine::root_text(doc, "head")
                .insert(0, "<style>section { color: #222 }</style>", TextHandler::PosType::kUnicode)
                .ok(),
            "a seed edit");
    out.push_back(text_bytes(html::of(doc, "a&b.pptx")));
    (void)first;
  }
  for (std::string_view bad : {
           "<!doctype html",
           "<html lang=en><head></head><body></body></html>",
           "<html><head></head><body><section id=a><p id=a>x</p></section></body></html>",
           "<html><head></head><body><section id=a><p>x<!-- y</p></section></body></html>",
       }) {
    out.push_back(text_bytes(bad));
  }
  // The real decks of the engine's tests.
  const std::filesystem::path corpus =
      std::filesystem::path(fuzz_dir()) / ".." / "engine" / "tests" / "corpus";
  if (std::filesystem::is_directory(corpus)) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
      if (entry.path().extension() == ".vslides") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
      std::ifstream in(path, std::ios::binary);
      out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return out;
}

}  // namespace deck_parse_fuzz_local
}  // namespace

TESSAVANT_FUZZ_TARGET(deck_parse, deck_parse_fuzz_local::run, deck_parse_fuzz_local::seeds);

}  // namespace quom::fuzz
