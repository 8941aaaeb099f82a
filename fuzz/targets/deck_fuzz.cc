// What a remote editor may store in a deck, read by the deck model. The first byte picks the
// reader: 0 deck::declarations of the rest as an inline style; 1 the rest imported as a blob into
// a new document, whose root "slides" deck::read then reads. Whatever the input, a reading must
// hold only what the deck's source form can write and read back: ids that keep the id rule,
// unique among the slides and, per slide, among the elements and the slide ids; tags of one
// lower-case name; attribute names of one name; finite frames.
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "engine/deck.h"
#include "engine/source.h"
#include "fuzz/round_trip.h"
#include "quom-internal/encoding/apply_decoded_changes.h"
#include "quom-internal/encoding/export_mode.h"
#include "quom-internal/quom/commit_options.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/txn/transaction.h"

namespace quom::fuzz {
namespace {
namespace deck_fuzz_local {

namespace deck = tessavant::engine::deck;

bool is_ascii_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

void check_declarations(std::string_view style) {
  for (const auto& [name, value] : deck::declarations(style)) {
    require(!name.empty(), "a declaration without a name");
    require(name.find(':') == std::string::npos, "a colon in a declaration's name");
    for (char c : name) require(!(c >= 'A' && c <= 'Z'), "a capital in a declaration's name");
    require(!is_ascii_space(name.front()) && !is_ascii_space(name.back()), "an untrimmed name");
    if (!value.empty()) {
      require(!is_ascii_space(value.front()) && !is_ascii_space(value.back()),
              "an untrimmed value");
    }
  }
}

bool reads_as_one_name(std::string_view name, std::string_view stops) {
  if (name.empty()) return false;
  for (char c : name) {
    if (is_ascii_space(c) || stops.find(c) != std::string_view::npos) return false;
  }
  return true;
}

void check_frame(const std::optional<deck::Frame>& frame) {
  if (!frame) return;
  require(std::isfinite(frame->left) && std::isfinite(frame->top) && std::isfinite(frame->right) &&
              std::isfinite(frame->bottom),
          "a frame that is not finite");
}

void check_deck(BytesView blob) {
  QuomDoc doc;
  if (!doc.import_with_history_mode(blob, InternalString(), false).ok()) return;
  const std::vector<deck::Slide> slides =
      deck::read(api::QuomMovableList(*doc.try_get_movable_list("slides")));
  std::set<std::string> slide_ids;
  for (const deck::Slide& slide : slides) {
    require(tessavant::engine::source::is_valid_id(slide.id), "a slide id against the rule");
    require(slide_ids.insert(slide.id).second, "a slide id twice");
  }
  for (const deck::Slide& slide : slides) {
    std::set<std::string> element_ids;
    for (const auto& [name, value] : slide.attributes) {
      require(reads_as_one_name(name, "/=>"), "a slide attribute name of more than one name");
    }
    for (const deck::Element& element : slide.elements) {
      require(tessavant::engine::source::is_valid_id(element.id), "an element id against the rule");
      require(!slide_ids.contains(element.id), "an element with a slide's id");
      require(element_ids.insert(element.id).second, "an element id twice in a slide");
      require(reads_as_one_name(element.tag, "/>"), "a tag of more than one name");
      for (char c : element.tag) require(!(c >= 'A' && c <= 'Z'), "a capital in a tag");
      for (const auto& [name, value] : element.attributes) {
        require(reads_as_one_name(name, "/=>"), "an attribute name of more than one name");
      }
      check_frame(element.frame);
    }
  }
}

void run(BytesView input) {
  auto [reader, body] = pick(input, 2);
  if (reader == 0) {
    check_declarations(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  } else {
    check_deck(body);
  }
}

void ok(const Result<void, QuomError>& r) {
  require(r.ok(), "a seed edit");
}

Bytes text_bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// A deck with the entries only a remote editor writes, from a fixed peer.
std::vector<Bytes> deck_blobs() {
  QuomDoc doc;
  doc.inner()->peer->store(7);
  doc.start_auto_commit();
  const api::QuomMovableList slides(*doc.try_get_movable_list("slides"));
  const api::QuomMap first = deck::insert_slide(slides, 0, deck::SlideLayout::Title).value();
  const api::QuomMap second = deck::insert_slide(slides, 1, deck::SlideLayout::Title).value();
  ok(first.insert("id", "s"));
  ok(second.insert("id", "s"));
  std::vector<deck::Slide> read = deck::read(slides);
  const api::QuomMap& title = read[0].elements[0].map;
  const api::QuomMap& subtitle = read[0].elements[1].map;
  ok(title.insert("tag", "DIV onclick=x"));
  ok(title.insert("id", "s"));
  ok(subtitle.insert("id", "1x"));
  ok(subtitle.insert("w", 1e300));
  ok(deck::set_attribute(title, "a b", "c"));
  ok(deck::set_attribute(subtitle, "style", "color: red; left: 1px"));
  ok(slides.insert(2, "not a slide"));
  CommitOptions renew;
  renew.immediate_renew = true;
  doc.commit_internal(renew, false);
  return {doc.export_(ExportMode::Snapshot{}).value(), doc.export_(ExportMode::Updates{}).value()};
}

std::vector<Bytes> seeds() {
  std::vector<Bytes> out = {
      with_selector(0, text_bytes(" COLOR : Red ; background: url(a;b) ; x: '&quot;;'")),
      with_selector(0, text_bytes("a:1;;b;:c;d: (\"e;\"")),
  };
  for (const Bytes& blob : deck_blobs()) out.push_back(with_selector(1, blob));
  return out;
}

}  // namespace deck_fuzz_local
}  // namespace

TESSAVANT_FUZZ_TARGET(deck, deck_fuzz_local::run, deck_fuzz_local::seeds);

}  // namespace quom::fuzz
