#include "quom/quom.h"

#include <utility>

#include "base/panic.h"

namespace quom::api {
namespace {

// The map wrapper of a child-creating insert's result, which is always a map for a map child.
QuomMap as_map(const Handler& h) {
  const MapHandler* m = h.get_if<MapHandler>();
  if (m == nullptr) QUOM_PANIC("a map child came back as another kind");
  return QuomMap(*m);
}

}  // namespace

Result<QuomMap, QuomError> QuomMap::insert_container(std::string_view key,
                                                     const QuomMap& child) const {
  return as_map(QUOM_TRY(h_.insert_container(key, Handler(child.handler()))));
}

void QuomMap::for_each(
    const std::function<void(const std::string&, const ValueOrContainer&)>& f) const {
  h_.for_each(
      [&](const std::string& key, const ValueOrHandler& v) { f(key, ValueOrContainer::from(v)); });
}

Result<QuomMap, QuomError> QuomMovableList::insert_container(size_t pos,
                                                             const QuomMap& child) const {
  return as_map(QUOM_TRY(h_.insert_container(pos, Handler(child.handler()))));
}

std::vector<TextDelta> QuomText::to_delta() const {
  const QuomValue value = h_.get_richtext_value();
  std::vector<TextDelta> out;
  const auto* runs = value.get_if<QuomListValue>();
  if (runs == nullptr) return out;
  out.reserve(runs->get().size());
  for (const QuomValue& run : runs->get()) {
    const auto* m = run.get_if<QuomMapValue>();
    if (m == nullptr) QUOM_PANIC("a rich-text run that is not a map");
    TextDelta::Insert insert;
    if (auto it = m->get().find("insert"); it != m->get().end()) {
      if (const auto* text = it->second.get_if<QuomStringValue>()) insert.insert = text->get();
    }
    if (auto it = m->get().find("attributes"); it != m->get().end()) {
      if (const auto* attrs = it->second.get_if<QuomMapValue>()) insert.attributes = attrs->get();
    }
    out.emplace_back(std::move(insert));
  }
  return out;
}

Container Container::from_handler(const Handler& h) {
  struct Wrap {
    Container operator()(const TextHandler& t) const { return {QuomText(t)}; }
    Container operator()(const MapHandler& m) const { return {QuomMap(m)}; }
    Container operator()(const ListHandler& l) const { return {QuomList(l)}; }
    Container operator()(const MovableListHandler& l) const { return {QuomMovableList(l)}; }
    Container operator()(const TreeHandler& t) const { return {QuomTree(t)}; }
    Container operator()(const UnknownHandler& u) const { return {QuomUnknown(u)}; }
  };
  return std::visit(Wrap{}, h.variant);
}

ValueOrContainer ValueOrContainer::from(const ValueOrHandler& v) {
  if (const Handler* h = v.as_handler()) return {Container::from_handler(*h)};
  return {*v.as_value()};
}

}  // namespace quom::api
