// The deck's writing operations: new slides and elements, attributes and frames. Each writes only
// what differs from what is stored, so that unchanged content costs no engine operation.
#include "engine/deck.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "engine/geometry.h"

namespace tessavant::engine::deck {
namespace {

using quom::QuomError;
using quom::Result;
using quom::api::QuomMap;
using quom::api::QuomMovableList;

// The attached child that an insert of a new `H` returned.
template <class H>
H inserted_child(const quom::Handler& h) {
  const H* child = h.get_if<H>();
  if (child == nullptr) QUOM_PANIC("a new child came back as another kind");
  return *child;
}

// The map's "attributes" child, created in place of a missing entry or one of another kind.
Result<quom::MapHandler, QuomError> attributes_map(const quom::MapHandler& map) {
  if (auto entry = map.get_("attributes"); entry && entry->as_handler()) {
    if (const auto* m = entry->as_handler()->get_if<quom::MapHandler>()) return *m;
  }
  return inserted_child<quom::MapHandler>(
      QUOM_TRY(map.insert_container("attributes", quom::MapHandler::new_detached())));
}

Result<void, QuomError> set_in_attributes(const quom::MapHandler& attrs, std::string_view name,
                                          std::optional<std::string_view> value) {
  if (!value || (name == "style" && value->empty())) {
    if (attrs.get(name)) return attrs.delete_(name);
    return {};
  }
  if (auto stored = attrs.get(name)) {
    const auto* s = stored->get_if<quom::QuomStringValue>();
    if (s != nullptr && s->str() == *value) return {};
  }
  return attrs.insert(name, quom::QuomValue(*value));
}

// The frame's writes, in the order "x", "y", "w", "h", as one batch: the same operations as
// writing each key in turn, at the cost of one. With `stored`, a value the map holds already is
// not written again (as MapHandler::insert skips it); a new element's map holds none.
Result<void, QuomError> write_frame(const quom::MapHandler& map, const std::optional<Frame>& frame,
                                    bool stored) {
  if (!frame) {
    for (std::string_view key : {"x", "y", "w", "h"}) QUOM_TRY(map.delete_(key));
    return {};
  }
  // The differences are taken on the unrounded edges, in 32 bits.
  const float x = std::min(frame->left, frame->right);
  const float y = std::min(frame->top, frame->bottom);
  const float w = std::max(frame->left, frame->right) - x;
  const float h = std::max(frame->top, frame->bottom) - y;
  const std::pair<std::string_view, float> entries[] = {{"x", x}, {"y", y}, {"w", w}, {"h", h}};
  std::vector<quom::MapSet> sets;
  sets.reserve(std::size(entries));
  for (const auto& [key, v] : entries) {
    quom::QuomValue value(static_cast<double>(geometry::round_hundredths(v)));
    if (stored) {
      if (std::optional<quom::QuomValue> old = map.get(key); old && *old == value) continue;
    }
    sets.push_back(quom::MapSet{quom::InternalString(key), std::move(value)});
  }
  if (sets.empty()) return {};
  return map.set_all(std::move(sets));
}

}  // namespace

NewElement NewElement::text(std::string_view role, Frame frame) {
  return NewElement{"div", "", Attributes{{"data-role", std::string(role)}}, frame};
}

NewElement NewElement::anchored(std::string_view anchor) const {
  NewElement out = *this;
  out.attributes.insert_or_assign("data-anchor", std::string(anchor));
  return out;
}

Result<QuomMap, QuomError> insert_slide(const QuomMovableList& slides, size_t index,
                                        SlideLayout layout) {
  const QuomMap slide = QUOM_TRY(slides.insert_container(index, QuomMap()));
  const quom::MapHandler& map = slide.handler();
  QUOM_TRY(map.insert_container("attributes", quom::MapHandler::new_detached()));
  const QuomMovableList elements(inserted_child<quom::MovableListHandler>(
      QUOM_TRY(map.insert_container("elements", quom::MovableListHandler::new_detached()))));
  if (layout == SlideLayout::Title) {
    const NewElement title = NewElement::text("title", Frame{80, 150, 880, 290}).anchored("bottom");
    const NewElement subtitle = NewElement::text("subtitle", Frame{80, 300, 880, 380});
    for (const NewElement* element : {&title, &subtitle}) {
      QUOM_TRY(insert_element(elements, elements.len(), *element));
    }
  }
  return slide;
}

Result<QuomMap, QuomError> insert_element(const QuomMovableList& elements, size_t index,
                                          const NewElement& element) {
  const QuomMap created = QUOM_TRY(elements.insert_container(index, QuomMap()));
  const quom::MapHandler& map = created.handler();
  QUOM_TRY(map.insert("tag", quom::QuomValue(element.tag)));
  const auto attrs = inserted_child<quom::MapHandler>(
      QUOM_TRY(map.insert_container("attributes", quom::MapHandler::new_detached())));
  // The new maps hold nothing yet: every attribute and coordinate is written, each kind of them
  // in one batch.
  if (!element.attributes.empty()) {
    std::vector<quom::MapSet> sets;
    sets.reserve(element.attributes.size());
    for (const auto& [name, value] : element.attributes) {
      // Made in place: g++ 12 takes the move of a temporary value for a read of an uninitialised
      // one (-Wmaybe-uninitialized).
      quom::MapSet& set = sets.emplace_back();
      set.key = quom::InternalString(name);
      set.value.emplace(value);
    }
    QUOM_TRY(attrs.set_all(std::move(sets)));
  }
  QUOM_TRY(write_frame(map, element.frame, /*stored=*/false));
  const auto html = inserted_child<quom::TextHandler>(
      QUOM_TRY(map.insert_container("html", quom::TextHandler::new_detached())));
  QUOM_TRY(html.insert(0, element.html, quom::TextHandler::PosType::kUnicode));
  return created;
}

Result<void, QuomError> set_attribute(const QuomMap& map, std::string_view name,
                                      std::optional<std::string_view> value) {
  const quom::MapHandler attrs = QUOM_TRY(attributes_map(map.handler()));
  return set_in_attributes(attrs, name, value);
}

Result<void, QuomError> set_attributes(const QuomMap& map, const Attributes& wanted) {
  const Attributes current = attributes(map);
  std::vector<std::pair<std::string_view, std::optional<std::string_view>>> changes;
  for (const auto& [name, value] : current) {
    if (!wanted.contains(name)) changes.emplace_back(name, std::nullopt);
  }
  for (const auto& [name, value] : wanted) {
    auto it = current.find(name);
    if (it == current.end() || it->second != value) changes.emplace_back(name, value);
  }
  if (changes.empty()) return {};
  const quom::MapHandler attrs = QUOM_TRY(attributes_map(map.handler()));
  for (const auto& [name, value] : changes) QUOM_TRY(set_in_attributes(attrs, name, value));
  return {};
}

Result<void, QuomError> store_frame(const QuomMap& element, const std::optional<Frame>& frame) {
  return write_frame(element.handler(), frame, /*stored=*/true);
}

}  // namespace tessavant::engine::deck
