// Read-only walk over the visible items of a movable list, in list order, each with the element
// standing on it, the item's id (the last insert or move of that element) and the element record.
//
//   iter_with_last_move_id_and_elem_id(list, [&](CompactIdLp elem, IdLp slot,
//                                                const movable_list::Element& e) { ... });
//
// Kept beside MovableListState rather than in it, so that adding it rebuilds nothing else.
#pragma once

#include "base/panic.h"
#include "quom-common/id.h"
#include "quom-internal/state/movable_list_state.h"

namespace quom {

// Calls f(CompactIdLp elem_id, IdLp slot_id, const movable_list::Element& elem) for each visible
// item in order. `f` must not change the state. Subtrees holding only dead items are skipped.
template <class F>
void iter_with_last_move_id_and_elem_id(const MovableListState& list, F&& f) {
  struct Visitor {
    const movable_list::InnerState& inner;
    F& f;
    bool enter(const movable_list::Cache& c) const { return c.user_len > 0; }
    void leaf(btree::LeafHandle, const movable_list::ListItem& item) {
      const CompactIdLp elem = item.pointed_by.value();
      const movable_list::Element* e = inner.element(elem);
      if (e == nullptr) QUOM_PANIC("an alive movable list item has no element");
      f(elem, item.id.idlp(), *e);
    }
  };
  Visitor v{list.inner(), f};
  list.inner().items().walk(v);
}

}  // namespace quom
