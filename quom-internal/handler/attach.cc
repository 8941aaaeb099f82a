#include "quom-internal/handler/attach.h"

#include <string>
#include <utility>
#include <variant>

#include "base/panic.h"

namespace quom {
namespace {

// The attached handle of kind H for `target` in the parent's document. A target of another kind
// is a broken caller.
template <class H>
H new_target(const BasicHandler& parent, const ContainerID& target, ContainerType kind) {
  if (target.container_type() != kind) {
    QUOM_PANIC("attach of a " + to_string(kind) + " handle to the id " + to_string(target));
  }
  Handler h = Handler::new_attached(target, parent.doc);
  return std::get<H>(std::move(h.variant));
}

// The children of an attached source are attached handles in the source's own document, so that
// the child-creating step copies each in turn.
ValueOrHandler entry_of(const QuomValue& v, const BasicHandler& source) {
  return ValueOrHandler::from_value(v, source.doc.inner());
}

// Puts one entry of a source into the new container `target` at `at` (a map's key, a list's
// index) inside `txn`: a plain value with the kind's insert transaction form, a child handle with
// its child-creating one (which goes through insert_child_with_txn). Entries come in the source's
// order (a list's index order, so `at` is also the target's current length).
template <class H, class At>
Result<void, QuomError> attach_entry(Transaction& txn, const H& target, const At& at,
                                     const ValueOrHandler& entry) {
  if (const Handler* child = entry.as_handler()) {
    QUOM_TRY(target.insert_container_with_txn(txn, at, *child));
    return {};
  }
  return target.insert_with_txn(txn, at, *entry.as_value());
}

// Replays a map (detached: its local entries in their order, under the local lock; attached: the
// entries of its value) into a new map.
Result<MapHandler, QuomError> attach_map(const MapHandler& source, Transaction& txn,
                                         const BasicHandler& parent, const ContainerID& target) {
  const auto out = new_target<MapHandler>(parent, target, ContainerType::Map);
  if (auto* local = source.inner.detached()) {
    auto entries = local->lock();
    for (const auto& [key, entry] : entries->entries) {
      QUOM_TRY(attach_entry(txn, out, key, entry));
    }
    return out;
  }
  const BasicHandler& a = *source.attached();
  const QuomValue value = a.get_value();
  if (const auto* map = value.get_if<QuomMapValue>()) {
    for (const auto& [key, v] : map->get()) {
      QUOM_TRY(attach_entry(txn, out, key, entry_of(v, a)));
    }
  }
  return out;
}

// As attach_map for lists and movable lists, in index order.
template <class H>
Result<H, QuomError> attach_list(const H& source, Transaction& txn, const BasicHandler& parent,
                                 const ContainerID& target, ContainerType kind) {
  const auto out = new_target<H>(parent, target, kind);
  if (auto* local = source.inner.detached()) {
    auto list = local->lock();
    for (size_t i = 0; i < list->elems.size(); ++i) {
      QUOM_TRY(attach_entry(txn, out, i, list->elems[i]));
    }
    return out;
  }
  const BasicHandler& a = *source.attached();
  const QuomValue value = a.get_value();
  if (const auto* elems = value.get_if<QuomListValue>()) {
    for (size_t i = 0; i < elems->get().size(); ++i) {
      QUOM_TRY(attach_entry(txn, out, i, entry_of(elems->get()[i], a)));
    }
  }
  return out;
}

QuomValue list_value(const std::vector<ValueOrHandler>& elems) {
  QuomList out;
  out.reserve(elems.size());
  for (const ValueOrHandler& e : elems) out.push_back(e.to_value());
  return QuomValue(std::move(out));
}

// The id and the shallow value of a list or movable list handle, attached or detached.
template <class H>
ContainerID list_id(const H& h, ContainerType kind) {
  if (const BasicHandler* a = h.attached()) return a->id;
  return detached_container_id(kind);
}

template <class H>
QuomValue list_handle_value(const H& h) {
  if (const BasicHandler* a = h.attached()) return a->get_value();
  return list_value(h.inner.detached()->lock()->elems);
}

}  // namespace

// ---- Map ---------------------------------------------------------------------------------

ContainerID MapHandler::id() const {
  if (const BasicHandler* a = attached()) return a->id;
  return detached_container_id(ContainerType::Map);
}

QuomValue MapHandler::get_value() const {
  if (const BasicHandler* a = attached()) return a->get_value();
  auto local = inner.detached()->lock();
  QuomMap out;
  for (const auto& [key, e] : local->entries) out.emplace(key, e.to_value());
  return QuomValue(std::move(out));
}

Handler MapHandler::to_handler() const {
  return *this;
}

Result<MapHandler, QuomError> MapHandler::attach(Transaction& txn, const BasicHandler& parent,
                                                 const ContainerID& target) const {
  return attach_map(*this, txn, parent, target);
}

// ---- List and movable list ---------------------------------------------------------------

ContainerID ListHandler::id() const {
  return list_id(*this, ContainerType::List);
}

QuomValue ListHandler::get_value() const {
  return list_handle_value(*this);
}

Handler ListHandler::to_handler() const {
  return *this;
}

Result<ListHandler, QuomError> ListHandler::attach(Transaction& txn, const BasicHandler& parent,
                                                   const ContainerID& target) const {
  return attach_list(*this, txn, parent, target, ContainerType::List);
}

ContainerID MovableListHandler::id() const {
  return list_id(*this, ContainerType::MovableList);
}

QuomValue MovableListHandler::get_value() const {
  return list_handle_value(*this);
}

Handler MovableListHandler::to_handler() const {
  return *this;
}

Result<MovableListHandler, QuomError> MovableListHandler::attach(Transaction& txn,
                                                                 const BasicHandler& parent,
                                                                 const ContainerID& target) const {
  return attach_list(*this, txn, parent, target, ContainerType::MovableList);
}

// ---- Tree and unknown --------------------------------------------------------------------

ContainerID TreeHandler::id() const {
  if (const BasicHandler* a = attached()) return a->id;
  return detached_container_id(ContainerType::Tree);
}

QuomValue TreeHandler::get_value() const {
  if (const BasicHandler* a = attached()) return a->get_value();
  return handler::detached_tree_value(*inner.detached()->lock());
}

Handler TreeHandler::to_handler() const {
  return *this;
}

Result<TreeHandler, QuomError> TreeHandler::attach(Transaction& txn, const BasicHandler& parent,
                                                   const ContainerID& target) const {
  const auto out = new_target<TreeHandler>(parent, target, ContainerType::Tree);
  QUOM_TRY(handler::attach_tree_nodes(txn, *this, out));
  return out;
}

Handler UnknownHandler::to_handler() const {
  return *this;
}

Result<Handler, QuomError> UnknownHandler::attach(Transaction&, const BasicHandler&,
                                                  const ContainerID& target) const {
  return Handler::new_attached(target, inner.doc);
}

// ---- Handler -------------------------------------------------------------------------------

QuomValue Handler::get_value() const {
  return std::visit([](const auto& h) { return h.get_value(); }, variant);
}

Result<Handler, QuomError> Handler::attach(Transaction& txn, const BasicHandler& parent,
                                           const ContainerID& target) const {
  return std::visit(
      [&](const auto& h) -> Result<Handler, QuomError> {
        return Handler(QUOM_TRY(h.attach(txn, parent, target)));
      },
      variant);
}

}  // namespace quom
