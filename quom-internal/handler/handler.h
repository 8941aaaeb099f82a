// Handles to containers. An attached handle names one container of one document: its id, the
// document (a QuomDoc, so the handle keeps the document alive) and the index under which the
// document's arena registered the id. Handler holds the handle of any kind, its variant always
// the kind of the id.
//
//   Handler h = Handler::new_attached(ContainerID::new_root("body", ContainerType::Text), doc);
//   const TextHandler* text = h.get_if<TextHandler>();
//   h.idx();                                           // the id's index in doc's arena
//
// The typed handles carry no operations yet; the editing operations are built on them.
#pragma once

#include <utility>
#include <variant>

#include "quom-common/container_id.h"
#include "quom-common/container_type.h"
#include "quom-internal/container/idx.h"
#include "quom-internal/quom/quom_doc.h"

namespace quom {

// The attached core of every handle.
struct BasicHandler {
  ContainerID id;
  QuomDoc doc;
  ContainerIdx idx;

  // The same container of the same document.
  friend bool operator==(const BasicHandler& a, const BasicHandler& b) {
    return a.idx == b.idx && a.id == b.id && a.doc == b.doc;
  }
};

struct TextHandler {
  BasicHandler inner;
  friend bool operator==(const TextHandler&, const TextHandler&) = default;
};
struct MapHandler {
  BasicHandler inner;
  friend bool operator==(const MapHandler&, const MapHandler&) = default;
};
struct ListHandler {
  BasicHandler inner;
  friend bool operator==(const ListHandler&, const ListHandler&) = default;
};
struct MovableListHandler {
  BasicHandler inner;
  friend bool operator==(const MovableListHandler&, const MovableListHandler&) = default;
};
struct TreeHandler {
  BasicHandler inner;
  friend bool operator==(const TreeHandler&, const TreeHandler&) = default;
};
// A container of a kind this engine does not know; never detached.
struct UnknownHandler {
  BasicHandler inner;
  friend bool operator==(const UnknownHandler&, const UnknownHandler&) = default;
};

struct Handler {
  // Text, Map, List, MovableList, Tree, Unknown: the order of ContainerType's kinds.
  using Variant = std::variant<TextHandler, MapHandler, ListHandler, MovableListHandler,
                               TreeHandler, UnknownHandler>;

  Handler(TextHandler h) : variant(std::move(h)) {}
  Handler(MapHandler h) : variant(std::move(h)) {}
  Handler(ListHandler h) : variant(std::move(h)) {}
  Handler(MovableListHandler h) : variant(std::move(h)) {}
  Handler(TreeHandler h) : variant(std::move(h)) {}
  Handler(UnknownHandler h) : variant(std::move(h)) {}

  // The attached handle of the id's kind in `doc`, registering the id in doc's arena (an id
  // already registered keeps its index). Never fails.
  static Handler new_attached(ContainerID id, const QuomDoc& doc);

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&variant);
  }

  const BasicHandler& basic() const;
  const ContainerID& id() const { return basic().id; }
  ContainerIdx idx() const { return basic().idx; }
  const QuomDoc& doc() const { return basic().doc; }
  ContainerType kind() const { return basic().id.container_type(); }

  friend bool operator==(const Handler&, const Handler&) = default;

  Variant variant;
};

}  // namespace quom
