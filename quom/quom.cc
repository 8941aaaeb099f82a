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
