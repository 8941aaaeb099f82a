#include "engine/deck_reconcile.h"

#include <unordered_set>
#include <utility>
#include <vector>

#include "base/panic.h"
#include "engine/deck.h"
#include "engine/internal/reconcile_diff.h"
#include "engine/roots.h"

namespace tessavant::engine::html {
namespace {

using quom::QuomError;
using quom::Result;
using quom::api::QuomMap;
using quom::api::QuomMovableList;

constexpr std::string_view kDeckChangeTooLarge =
    "the change is too large to merge; make it in smaller pieces";

// Makes `text` hold `wanted`, inserting and deleting only the characters that differ, as far as
// the diff's work bound reaches (past it, what still differs is replaced whole).
Result<void, source::Error> update_deck_text(const quom::TextHandler& text,
                                             std::string_view wanted) {
  if (text.to_string() == wanted) return {};
  const quom::TextUpdateOptions options{.time_limit_ms = std::nullopt,
                                        .refined = true,
                                        .max_work = engine::internal::kReconcileDiffWork};
  if (!text.update(wanted, options).ok()) {
    return quom::err(source::Error::invalid(std::string(kDeckChangeTooLarge)));
  }
  return {};
}

template <class H>
std::optional<H> deck_child(const QuomMap& map, std::string_view key) {
  auto entry = map.handler().get_(key);
  if (!entry || !entry->as_handler()) return std::nullopt;
  if (const auto* h = entry->as_handler()->template get_if<H>()) return *h;
  return std::nullopt;
}

// The id of the map at `index` when it has the child `required` of kind H, as the deck reading
// takes it; none for what the reading skips, so that the positions of the arranged list and of
// the reading agree.
template <class H>
std::optional<std::string> arranged_id(const QuomMovableList& list, size_t index,
                                       std::string_view required) {
  std::optional<QuomMap> map = deck::map_at(list, index);
  if (!map || !deck_child<H>(*map, required)) return std::nullopt;
  if (auto id = deck::string(*map, "id")) return id;
  return deck::creation_id(map->id());
}

// The stored id as the deck reading starts from it: the "id" string, else the creation id.
std::string stored_deck_id(const QuomMap& map) {
  return deck::string(map, "id").value_or(deck::creation_id(map.id()));
}

QuomMovableList slides_root(const quom::QuomDoc& doc) {
  return QuomMovableList(root_movable_list(doc, "slides"));
}

// Step by step the reading's ids become the stored ones, so that every later id read agrees with
// what html::of wrote: a duplicate or ill-formed stored id gets what the reading gave it, and with
// `creation_ids_too` so does an item known by its creation id. Returns whether an id was written.
Result<bool, QuomError> pin_deck_ids(const std::vector<deck::Slide>& deck, bool creation_ids_too) {
  bool pinned = false;
  auto pin = [&](const QuomMap& map, const std::string& id) -> Result<void, QuomError> {
    const std::optional<std::string> stored =
        creation_ids_too ? deck::string(map, "id") : stored_deck_id(map);
    if (stored == id) return {};
    QUOM_TRY(map.insert("id", id));
    pinned = true;
    return {};
  };
  for (const deck::Slide& slide : deck) {
    QUOM_TRY(pin(slide.map, slide.id));
    for (const deck::Element& element : slide.elements) QUOM_TRY(pin(element.map, element.id));
  }
  return pinned;
}

// The ids of source slides or elements, in order.
template <class Item>
std::vector<std::optional<std::string>> wanted_ids_of(const std::vector<Item>& items) {
  std::vector<std::optional<std::string>> out;
  out.reserve(items.size());
  for (const Item& item : items) out.push_back(item.id);
  return out;
}

QuomMovableList slide_elements(const QuomMap& slide) {
  // A slide the reading returned has its "elements" list.
  std::optional<quom::MovableListHandler> list =
      deck_child<quom::MovableListHandler>(slide, "elements");
  if (!list) QUOM_PANIC("called `Option::unwrap()` on a `None` value");
  return QuomMovableList(*std::move(list));
}

// Step 5 for one element: each part written only where it differs.
Result<void, source::Error> update_deck_element(const deck::Element& element,
                                                const SourceElement& wanted) {
  if (deck::string(element.map, "tag") != wanted.tag) {
    QUOM_TRY(element.map.insert("tag", quom::QuomValue(wanted.tag)));
  }
  // The reading was just taken, so its attributes are the stored ones.
  if (element.attributes != wanted.attributes) {
    QUOM_TRY(deck::set_attributes(element.map, wanted.attributes));
  }
  if (element.frame != wanted.frame) QUOM_TRY(deck::store_frame(element.map, wanted.frame));
  return update_deck_text(element.text.handler(), wanted.html);
}

}  // namespace

Result<bool, QuomError> arrange(const QuomMovableList& list,
                                std::span<const std::optional<std::string>> wanted,
                                const ItemId& id_of, const NewItem& create) {
  std::unordered_set<std::string_view> wanted_set;
  for (const std::optional<std::string>& id : wanted) {
    if (id) wanted_set.insert(*id);
  }
  bool changed = false;
  for (size_t i = list.len(); i-- > 0;) {
    std::optional<std::string> id = id_of(i);
    if (!id || !wanted_set.contains(*id)) {
      QUOM_TRY(list.delete_(i, 1));
      changed = true;
    }
  }
  for (size_t w = 0; w < wanted.size(); ++w) {
    const std::optional<std::string>& id = wanted[w];
    if (id) {
      std::optional<size_t> found;
      for (size_t i = w; i < list.len(); ++i) {
        if (id_of(i) == id) {
          found = i;
          break;
        }
      }
      if (found) {
        if (*found != w) {
          QUOM_TRY(list.mov(*found, w));
          changed = true;
        }
        continue;
      }
    }
    const QuomMap created = QUOM_TRY(create(w));
    if (id) QUOM_TRY(created.insert("id", quom::QuomValue(*id)));
    changed = true;
  }
  return changed;
}

Result<void, source::Error> reconcile(const quom::QuomDoc& doc, const Source& source) {
  QUOM_TRY(update_deck_text(root_text(doc, "head"), source.head));

  const QuomMovableList slides = slides_root(doc);
  // The deck is read again only after a step that changed ids, order or membership; a slide's
  // attributes are not part of what the later steps read.
  std::vector<deck::Slide> deck = deck::read(slides);
  bool changed = QUOM_TRY(pin_deck_ids(deck, false));

  changed |= QUOM_TRY(arrange(
      slides, wanted_ids_of(source.slides),
      [&](size_t i) { return arranged_id<quom::MovableListHandler>(slides, i, "elements"); },
      [&](size_t w) { return deck::insert_slide(slides, w, deck::SlideLayout::Blank); }));

  if (changed) deck = deck::read(slides);
  changed = false;
  // Whether a slide held an element before: else every element is new, written as wanted.
  bool held_elements = false;
  for (size_t i = 0; i < deck.size() && i < source.slides.size(); ++i) {
    const SourceSlide& wanted = source.slides[i];
    if (deck[i].attributes != wanted.attributes) {
      QUOM_TRY(deck::set_attributes(deck[i].map, wanted.attributes));
    }
    const QuomMovableList elements = slide_elements(deck[i].map);
    held_elements = held_elements || elements.len() > 0;
    changed |= QUOM_TRY(arrange(
        elements, wanted_ids_of(wanted.elements),
        [&](size_t j) { return arranged_id<quom::TextHandler>(elements, j, "html"); },
        [&](size_t w) {
          const SourceElement& e = wanted.elements[w];
          return deck::insert_element(elements, w,
                                      deck::NewElement{e.tag, e.html, e.attributes, e.frame});
        }));
  }

  // A new element holds its tag, attributes, frame and text as the pass below would write them
  // (each of its writes would store what is stored), so a deck loaded afresh is not read again.
  if (!held_elements) return {};
  if (changed) deck = deck::read(slides);
  for (size_t i = 0; i < deck.size() && i < source.slides.size(); ++i) {
    const std::vector<deck::Element>& elements = deck[i].elements;
    const std::vector<SourceElement>& wanted = source.slides[i].elements;
    for (size_t j = 0; j < elements.size() && j < wanted.size(); ++j) {
      QUOM_TRY(update_deck_element(elements[j], wanted[j]));
    }
  }
  return {};
}

Result<bool, source::Error> pin_ids(const quom::QuomDoc& doc) {
  return QUOM_TRY(pin_deck_ids(deck::read(slides_root(doc)), true));
}

}  // namespace tessavant::engine::html
