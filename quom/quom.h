// The public wrapper types over the engine's handles. Each wrapper holds one handle and nothing
// else; a wrapper made fresh holds a detached handle with an empty local value, one obtained from
// a document or returned by an insert an attached handle. They live in quom::api because the
// engine's own names (the value map QuomMap, the engine's handles) take the plain ones.
//
//   quom::api::QuomMap root(*doc.try_get_map("root"));
//   quom::api::QuomMap slide;                        // detached
//   Result<quom::api::QuomMap, QuomError> child = root.insert_container("s1", slide);
//   root.for_each([](const std::string& key, const quom::api::ValueOrContainer& v) { ... });
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "quom-common/error.h"
#include "quom-common/value.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/handler/value_or_handler.h"

namespace quom::api {

struct ValueOrContainer;

class QuomMap {
 public:
  QuomMap() : h_(MapHandler::new_detached()) {}
  explicit QuomMap(MapHandler h) : h_(std::move(h)) {}
  const MapHandler& handler() const { return h_; }
  bool is_attached() const { return h_.attached() != nullptr; }
  ContainerID id() const { return h_.id(); }

  Result<void, QuomError> insert(std::string_view key, QuomValue value) const {
    return h_.insert(key, std::move(value));
  }
  Result<void, QuomError> delete_(std::string_view key) const { return h_.delete_(key); }
  std::optional<QuomValue> get(std::string_view key) const { return h_.get(key); }
  QuomValue get_value() const { return h_.get_value(); }
  // Detached: `child` itself is stored and returned, still detached. Attached: a new child map
  // with `child`'s content, returned attached; `child` stays as it is.
  Result<QuomMap, QuomError> insert_container(std::string_view key, const QuomMap& child) const;
  // f(key, entry) for every entry in key order, called outside every lock.
  void for_each(const std::function<void(const std::string&, const ValueOrContainer&)>& f) const;

  friend bool operator==(const QuomMap&, const QuomMap&) = default;

 private:
  MapHandler h_;
};

class QuomText {
 public:
  QuomText() : h_(TextHandler::new_detached()) {}
  explicit QuomText(TextHandler h) : h_(std::move(h)) {}
  const TextHandler& handler() const { return h_; }
  std::string to_string() const { return h_.to_string(); }
  // The rich-text value as Inserts: each run's "insert" text with its "attributes" (absent when
  // the run has none).
  std::vector<TextDelta> to_delta() const;
  friend bool operator==(const QuomText&, const QuomText&) = default;

 private:
  TextHandler h_;
};

class QuomList {
 public:
  QuomList() : h_(ListHandler::new_detached()) {}
  explicit QuomList(ListHandler h) : h_(std::move(h)) {}
  const ListHandler& handler() const { return h_; }
  friend bool operator==(const QuomList&, const QuomList&) = default;

 private:
  ListHandler h_;
};

class QuomMovableList {
 public:
  QuomMovableList() : h_(MovableListHandler::new_detached()) {}
  explicit QuomMovableList(MovableListHandler h) : h_(std::move(h)) {}
  const MovableListHandler& handler() const { return h_; }
  size_t len() const { return h_.len(); }
  QuomValue get_value() const { return h_.get_value(); }
  Result<void, QuomError> insert(size_t pos, QuomValue value) const {
    return h_.insert(pos, std::move(value));
  }
  Result<void, QuomError> delete_(size_t pos, size_t len) const { return h_.delete_(pos, len); }
  Result<void, QuomError> mov(size_t from, size_t to) const { return h_.mov(from, to); }
  // As QuomMap::insert_container, at a position.
  Result<QuomMap, QuomError> insert_container(size_t pos, const QuomMap& child) const;
  friend bool operator==(const QuomMovableList&, const QuomMovableList&) = default;

 private:
  MovableListHandler h_;
};

class QuomTree {
 public:
  explicit QuomTree(TreeHandler h) : h_(std::move(h)) {}
  const TreeHandler& handler() const { return h_; }
  friend bool operator==(const QuomTree&, const QuomTree&) = default;

 private:
  TreeHandler h_;
};

class QuomUnknown {
 public:
  explicit QuomUnknown(UnknownHandler h) : h_(std::move(h)) {}
  const UnknownHandler& handler() const { return h_; }
  friend bool operator==(const QuomUnknown&, const QuomUnknown&) = default;

 private:
  UnknownHandler h_;
};

// The wrapper of a container of any kind.
struct Container {
  // List, Map, Text, Tree, MovableList, Unknown: not Handler's order.
  using Variant = std::variant<QuomList, QuomMap, QuomText, QuomTree, QuomMovableList, QuomUnknown>;
  static Container from_handler(const Handler& h);
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&variant);
  }
  friend bool operator==(const Container&, const Container&) = default;
  Variant variant;
};

struct ValueOrContainer {
  // Value, Container.
  using Variant = std::variant<QuomValue, Container>;
  static ValueOrContainer from(const ValueOrHandler& v);
  const QuomValue* as_value() const { return std::get_if<QuomValue>(&variant); }
  const Container* as_container() const { return std::get_if<Container>(&variant); }
  friend bool operator==(const ValueOrContainer&, const ValueOrContainer&) = default;
  Variant variant;
};

}  // namespace quom::api
