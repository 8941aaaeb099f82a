// The parts of a movable list's state and the operations that keep them consistent.
//
// A movable list keeps its sequence of list items apart from its elements (the user's values).
// Every insert unit and every move op makes one list item; an element stands on exactly one item
// at a time, and an item no element stands on stays in the sequence as a dead item, so that op
// positions (which count every item) mean the same on every replica. Visible positions count the
// alive items only; they are what a user of the list sees.
//
//   movable_list::InnerState s;
//   s.insert_list_item(0, id);                              // a dead item
//   s.update_value(elem, QuomValue(1), id.idlp());          // the element, not yet placed
//   s.update_pos(elem, id.idlp(), /*remove_old_item=*/false);  // now the item is alive
//
// Four parts: the item tree (a B-tree of ListItems caching both lengths per node, so op and visible
// positions are found and counted in logarithmic time), the item index (item id -> leaf), the
// element table and the child index (child container -> element). The child index keeps entries of
// deleted elements; every reader checks the element still holds that container.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>

#include "base/panic.h"
#include "btree/btree.h"
#include "quom-common/container_id.h"
#include "quom-common/id.h"
#include "quom-common/value.h"

namespace quom::movable_list {

// The position id of an element that stands on no item yet.
inline constexpr IdLp kNoneIdLp{UINT64_MAX, 0};

// One entry of the sequence: the element standing on it (absent while dead) and the id of the op
// unit that created it (an insert unit or a move).
struct ListItem {
  OptCompactIdLp pointed_by;
  IdFull id;

  bool is_alive() const { return pointed_by.has_value(); }
  friend bool operator==(const ListItem&, const ListItem&) = default;
};

// One value of the list: the value, the id of the op that gave it (the insert or the last set) and
// the id of the item it stands on (kNoneIdLp when none).
struct Element {
  QuomValue value;
  IdLp value_id;
  IdLp pos;

  friend bool operator==(const Element&, const Element&) = default;
};

struct ItemTreeTrait {
  using Elem = ListItem;
  struct Cache {
    int32_t include_dead_len = 0;  // items below
    int32_t user_len = 0;          // alive items below
  };
  static Cache leaf_cache(const ListItem& item) { return {1, item.is_alive() ? 1 : 0}; }
  static void add_cache(Cache& acc, const Cache& c) {
    acc.include_dead_len += c.include_dead_len;
    acc.user_len += c.user_len;
  }
  static void sub_cache(Cache& acc, const Cache& c) {
    acc.include_dead_len -= c.include_dead_len;
    acc.user_len -= c.user_len;
  }
};

using Cache = ItemTreeTrait::Cache;
using ItemTree = btree::BTree<ItemTreeTrait>;
// The item at an op position (dead items count) and at a visible position (they weigh nothing, so
// the kRight tie never stops on one).
using OpPosFinder =
    btree::PrefixFinder<ItemTreeTrait, &Cache::include_dead_len, btree::Tie::kRight>;
using VisiblePosFinder = btree::PrefixFinder<ItemTreeTrait, &Cache::user_len, btree::Tie::kRight>;

// "ListItem { pointed_by: Some(CompactIdLp { .. }), id: IdFull { .. } }" (None when dead),
// "Cache { include_dead_len: 3, user_len: 2 }" and "Element { value: .., value_id: L1@2, pos: ..
// }".
std::string debug_string(const ListItem& item);
std::string debug_string(const Cache& cache);
std::string debug_string(const Element& elem);
std::ostream& operator<<(std::ostream& os, const ListItem& item);
std::ostream& operator<<(std::ostream& os, const Element& elem);

// What update_pos did: the leaf of the element's new item (none when that item is not in the
// state), the leaf of its old item when that stayed in the sequence as a dead item, and whether the
// new item was dead before.
struct PosChange {
  std::optional<btree::LeafHandle> new_leaf;
  std::optional<btree::LeafHandle> old_leaf;
  bool was_dead = false;
};

// A PosChange in visible positions of the state after it: the event inserts the element at
// `insert` first, then deletes at `del` (which counts the inserted element). `became_visible`:
// the element now stands on an alive item it made alive.
struct EventPos {
  std::optional<size_t> insert;
  std::optional<size_t> del;
  bool became_visible = false;
};

class InnerState {
 public:
  using ItemIndex = boost::unordered_flat_map<IdLp, btree::LeafHandle, std::hash<IdLp>>;
  using ElementTable = boost::unordered_flat_map<CompactIdLp, Element, std::hash<CompactIdLp>>;
  using ChildIndex = boost::unordered_flat_map<ContainerID, CompactIdLp, std::hash<ContainerID>>;

  const ItemTree& items() const { return items_; }
  const ElementTable& elements() const { return elements_; }
  const ChildIndex& child_index() const { return child_index_; }
  size_t include_dead_len() const {
    return static_cast<size_t>(items_.root_cache().include_dead_len);
  }
  size_t user_len() const { return static_cast<size_t>(items_.root_cache().user_len); }
  const Element* element(CompactIdLp id) const;
  // The leaf of the item with that id; none when it is not in the sequence.
  std::optional<btree::LeafHandle> item_leaf(IdLp id) const;
  // The leaf at an op position (visible = false) or a visible position; none past the end.
  std::optional<btree::LeafHandle> leaf_at(size_t pos, bool visible) const;

  // Appends an item with id `item_id` (loading a snapshot); with an element, the item is alive,
  // the element (its pos set to the item) enters the table and, holding a container, the child
  // index.
  void push_inner(IdFull item_id, std::optional<std::pair<CompactIdLp, Element>> element);
  // Inserts a dead item so that it gets op position `op_pos` (include_dead_len() appends).
  // REQUIRES: op_pos <= include_dead_len().
  btree::LeafHandle insert_list_item(size_t op_pos, IdFull item_id);
  // Removes the items at op positions [start, end), drops them from the item index and passes each
  // to on_item(ListItem&&) in order; the callback must not touch the item tree.
  // REQUIRES: start <= end <= include_dead_len().
  template <class F>
  void drain_by_query(size_t start, size_t end, F&& on_item);
  // Gives the element `value` from the op `value_id`, creating it (standing nowhere) when absent,
  // and keeps the child index. Returns the replaced value, none when the element was created. No
  // id is compared: the caller decides which update wins.
  std::optional<QuomValue> update_value(CompactIdLp elem, QuomValue value, IdLp value_id);
  // Stands the element on the item `new_pos` (creating the element as Null when absent). Its old
  // item leaves the sequence when `remove_old_item`, else becomes dead.
  PosChange update_pos(CompactIdLp elem, IdLp new_pos, bool remove_old_item);
  EventPos convert_update_to_event_pos(const PosChange& change) const;
  // The number of items (alive ones only when `visible`) before a live leaf; a stale handle stops
  // the process.
  size_t get_index_of(btree::LeafHandle leaf, bool visible) const;
  // The visible position of the element holding `id`; none when no element holds it now.
  std::optional<size_t> get_child_index(const ContainerID& id) const;
  // Removes an element from the table (its child-index entry stays; readers check). Returns
  // whether it was there.
  bool remove_element(CompactIdLp id) { return elements_.erase(id) != 0; }

  // Verifies the invariants between the four parts; stops the process at the first broken one.
  // For tests.
  void check_invariants() const;

 private:
  ItemTree items_;
  ItemIndex item_index_;
  ElementTable elements_;
  ChildIndex child_index_;
};

template <class F>
void InnerState::drain_by_query(size_t start, size_t end, F&& on_item) {
  if (start >= end) return;
  const std::optional<btree::LeafHandle> first = leaf_at(start, false);
  const std::optional<btree::LeafHandle> last = leaf_at(end - 1, false);
  QUOM_CHECK(first && last);
  items_.drain_leaves(*first, *last, [&](ListItem&& item) {
    item_index_.erase(item.id.idlp());
    on_item(std::move(item));
  });
}

}  // namespace quom::movable_list
