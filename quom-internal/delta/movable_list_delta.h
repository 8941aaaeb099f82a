// MovableListInnerDelta: the diff of a movable list. Its list part inserts elements by their ids
// (the values live in `elements`); `elements` says, per element, where it now sits and what value
// it holds.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <unordered_map>

#include <boost/container/small_vector.hpp>

#include "quom-common/id.h"
#include "quom-common/value.h"
#include "quom-internal/delta/delta.h"

namespace quom {

// The inserted elements of a movable-list delta item, by id: a small list that holds one id
// without a separate allocation.
struct IdFullList {
  boost::container::small_vector<IdFull, 1> ids;

  size_t len() const { return ids.size(); }
  // Splits off the first n ids. REQUIRES: n <= len() (stops the process otherwise).
  IdFullList take(size_t n);

  friend bool operator==(const IdFullList&, const IdFullList&) = default;
};

struct ElementDelta {
  std::optional<IdLp> pos;  // the id of the element's current position, when it moved
  QuomValue value;
  bool value_updated = false;
  std::optional<IdLp> value_id;  // the id of the op that set the value

  friend bool operator==(const ElementDelta&, const ElementDelta&) = default;
};

struct MovableListInnerDelta {
  Delta<IdFullList> list;
  std::unordered_map<CompactIdLp, ElementDelta> elements;
};

// "[IdFull { ... }, ...]", "ElementDelta { pos: Some(L3@1), value: ..., value_updated: true,
// value_id: None }" and "MovableListInnerDelta { list: Delta { ... }, elements: {...} }" (elements
// sorted by id).
std::string debug_string(const IdFullList& ids);
std::string debug_string(const ElementDelta& delta);
std::string debug_string(const MovableListInnerDelta& delta);
std::ostream& operator<<(std::ostream& os, const MovableListInnerDelta& delta);

}  // namespace quom
