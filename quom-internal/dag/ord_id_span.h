// OrdIdSpan: a span of one node from its first operation up to an id inside it, ordered so that a
// max-heap of spans pops the span whose last operation is newest first (ties: larger peer, then
// the shorter span). Every lamport-ordered walk over the causal graph uses it.
//
//   auto spans = dag::ids_to_ord_id_spans(frontiers, graph);   // one span per id, or none
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "base/result.h"
#include "quom-common/error.h"
#include "quom-common/id.h"
#include "quom-internal/version/frontiers.h"

namespace quom {

class AppDag;

struct OrdIdSpan {
  Frontiers deps;  // the node's deps
  ID id;           // the node's first operation
  uint64_t len = 0;
  Lamport lamport = 0;  // of the node's first operation

  ID id_last() const {
    int64_t last = int64_t{id.counter} + static_cast<int64_t>(len) - 1;
    return {id.peer,
            static_cast<Counter>(std::clamp<int64_t>(last, std::numeric_limits<Counter>::min(),
                                                     std::numeric_limits<Counter>::max()))};
  }
  Lamport last_lamport() const { return static_cast<Lamport>(lamport + len - 1); }
  bool contains(const ID& other) const {
    return other.peer == id.peer && id.counter <= other.counter &&
           int64_t{other.counter} < int64_t{id.counter} + static_cast<int64_t>(len);
  }

  friend std::strong_ordering operator<=>(const OrdIdSpan& a, const OrdIdSpan& b) {
    if (auto c = a.last_lamport() <=> b.last_lamport(); c != 0) return c;
    if (auto c = a.id.peer <=> b.id.peer; c != 0) return c;
    return b.len <=> a.len;
  }
  friend bool operator==(const OrdIdSpan& a, const OrdIdSpan& b) { return (a <=> b) == 0; }
};

namespace dag {

// For each id of f, in its iteration order, the span of its node up to it; none as soon as an id
// has no node. Loading errors are returned.
Result<std::optional<std::vector<OrdIdSpan>>, QuomError> ids_to_ord_id_spans(const Frontiers& f,
                                                                             const AppDag& dag);

}  // namespace dag
}  // namespace quom
