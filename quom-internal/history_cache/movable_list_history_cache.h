// MovableListHistoryCache: every op that moved a movable-list element or set its value, over all
// movable lists, ordered by element and then by op, so that the latest one visible in a version
// is found by walking that element's range backwards.
//
//   MovableListHistoryCache lists;
//   lists.insert(rich_op);                                   // a move or set of some change
//   auto pos = lists.last_pos(elem, vv, kNoLamportBound, changes);
//   auto value = lists.last_value(elem, vv, kNoLamportBound, changes);
//
// An element's own insert records nothing here: both queries fall back to it through the change
// store.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <variant>

#include "quom-common/id.h"
#include "quom-common/value.h"
#include "quom-internal/change/rich_op.h"
#include "quom-internal/history_cache/change_source.h"
#include "quom-internal/history_cache/map_history_cache.h"
#include "quom-internal/version/version_vector.h"

namespace quom {

// The lamport bound the movable-list diff asks with: every op.
inline constexpr Lamport kNoLamportBound = std::numeric_limits<Lamport>::max();

// An op that gave an element a position.
struct MovableListInnerDeltaEntry {
  IdLp element;
  IdLp op;
  Counter counter = 0;
};

// An op that set an element's value, or the element's value at the shallow root.
struct MovableListSetDeltaEntry {
  using Source = std::variant<HistoryEntryFromOp, HistoryEntryFromShallowRoot<QuomValue>>;

  IdLp element;
  IdLp op;
  Source source;
};

// Element lamport, element peer, op lamport, op peer, all unsigned; counter and source take no
// part.
struct ListEntryOrder {
  template <class Entry>
  bool operator()(const Entry& a, const Entry& b) const {
    if (a.element != b.element) return a.element < b.element;
    return a.op < b.op;
  }
};

// An element's value in some version, with the op that set it.
struct MovableListValueAt {
  QuomValue value;
  IdLp set_by;

  friend bool operator==(const MovableListValueAt&, const MovableListValueAt&) = default;
};

class MovableListHistoryCache {
 public:
  using Moves = std::set<MovableListInnerDeltaEntry, ListEntryOrder>;
  using Sets = std::set<MovableListSetDeltaEntry, ListEntryOrder>;

  // Records a move into the moves and a set into the sets; other list ops record nothing. An op
  // that is no list op stops the process ("internal error: entered unreachable code").
  void insert(const RichOp& op);

  // Seeds one element at the shallow root: placed and set by `pos_op` with `value`.
  void record_shallow_root_element(const IdLp& element, const IdFull& pos_op,
                                   const QuomValue& value);

  // The element's value in the version: from its newest set with op lamport <= bound that is a
  // shallow root value or an op the version holds; else from its insert when the version holds
  // it; else none. Missing history stops the process ("called `Option::unwrap()` on a `None`
  // value"), an op of the wrong kind too ("internal error: entered unreachable code").
  std::optional<MovableListValueAt> last_value(const IdLp& element, const VersionVector& vv,
                                               Lamport bound,
                                               const HistoryChangeSource& changes) const;

  // The op that last placed the element in the version: its newest move with op lamport <= bound
  // that the version holds; else its insert when the version holds it; else none. Stops the
  // process as last_value does.
  std::optional<IdFull> last_pos(const IdLp& element, const VersionVector& vv, Lamport bound,
                                 const HistoryChangeSource& changes) const;

  const Moves& moves() const { return moves_; }
  const Sets& sets() const { return sets_; }

 private:
  Moves moves_;
  Sets sets_;
};

}  // namespace quom
