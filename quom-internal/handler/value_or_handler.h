// ValueOrHandler: one entry of a user-facing map or list diff, or of a map or list read, either a
// plain value or the attached handle of a child container. Container states build them when they
// report changes, so that a reader of an event can go on editing the child it names.
//
//   ValueOrHandler v = ValueOrHandler::from_value(QuomValue(ContainerID::new_root("t", Text)),
//                                                 doc);
//   v.as_handler()->idx();   // the child's index, registered in doc's arena
//   v.to_value();            // Container(Root("t" Text)) again
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "quom-common/container_id.h"
#include "quom-common/value.h"
#include "quom-internal/container/idx.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/quom/doc_inner.h"

namespace quom {

class ValueOrHandler {
 public:
  // Value, Handler, in this order.
  using Variant = std::variant<QuomValue, Handler>;

  ValueOrHandler(QuomValue value) : variant(std::move(value)) {}
  ValueOrHandler(Handler handler) : variant(std::move(handler)) {}

  // The conversion every state applies to the values it reports: a container value becomes the
  // attached handle of that child (registered in doc's arena), any other value stays a value.
  static ValueOrHandler from_value(QuomValue value, const std::shared_ptr<QuomDocInner>& doc);

  bool is_handler() const { return std::holds_alternative<Handler>(variant); }
  const QuomValue* as_value() const { return std::get_if<QuomValue>(&variant); }
  const Handler* as_handler() const { return std::get_if<Handler>(&variant); }

  // A copy of the value; for a handle, the Container value of its id.
  QuomValue to_value() const;

  friend bool operator==(const ValueOrHandler&, const ValueOrHandler&) = default;

  Variant variant;
};

// The local value of a detached map: key to entry, in key order.
struct DetachedMap {
  std::map<std::string, ValueOrHandler, std::less<>> entries;
};
// The local value of a detached list or movable list, in index order.
struct DetachedList {
  std::vector<ValueOrHandler> elems;
};
// The local value of a detached tree: each node's meta map, its parent (none for a top-level
// node) and the children lists. No operation adds nodes, so every detached tree is empty.
struct DetachedTree {
  std::unordered_map<TreeID, MapHandler> nodes;
  std::unordered_map<TreeID, std::optional<TreeID>> parents;
  std::vector<TreeID> roots;
  std::unordered_map<TreeID, std::vector<TreeID>> children;
  uint64_t next_counter = 0;
};

// "Value(I64(1))" or "Handler(Map(MapHandler cid:3@12:Map))"; the pretty form as Handler's.
std::string debug_string(const ValueOrHandler& v, bool pretty = false);
std::ostream& operator<<(std::ostream& os, const ValueOrHandler& v);

}  // namespace quom
