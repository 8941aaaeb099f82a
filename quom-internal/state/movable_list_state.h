// MovableListState: the current state of one movable-list container, whose elements can be moved
// and replaced in place besides being inserted and deleted.
//
//   MovableListState list(idx);
//   list.apply_local_op(insert_op, op);       // a local op always wins
//   list.get(0, /*visible=*/true);            // the first visible value
//   Diff d = list.apply_diff_and_convert(delta, {doc, DiffMode::kImport});
//
// The sequence of list items and the elements standing on them are kept apart
// (movable_list_inner.h): a move makes a new item and points the element at it, a set changes the
// value only. Items that concurrent moves left behind stay as dead items; op positions (local ops,
// internal diffs) count them, visible positions (events, reads by index) do not. Position reads,
// inserts and removals are logarithmic in the number of items; element and child lookups are hash
// lookups. It keeps the container-state contract of container_state.h.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/result.h"
#include "quom-common/container_id.h"
#include "quom-common/error.h"
#include "quom-common/id.h"
#include "quom-common/value.h"
#include "quom-internal/container/idx.h"
#include "quom-internal/state/container_state.h"
#include "quom-internal/state/movable_list_inner.h"

namespace quom {

class MovableListState {
 public:
  using Element = movable_list::Element;
  using ListItem = movable_list::ListItem;

  explicit MovableListState(ContainerIdx idx) : idx_(idx) {}

  ContainerIdx idx() const { return idx_; }
  const movable_list::InnerState& inner() const { return inner_; }
  // Items alive or dead (op positions), and alive only (visible positions).
  size_t include_dead_len() const { return inner_.include_dead_len(); }
  size_t len() const { return inner_.user_len(); }

  // Appends one item, and with an element the element standing on it (loading a snapshot, in
  // sequence order).
  void push_inner(IdFull item_id, std::optional<std::pair<CompactIdLp, Element>> element) {
    inner_.push_inner(item_id, std::move(element));
  }

  // The value at a visible position (visible = true) or an op position; none at or past len()
  // for both kinds, and none on a dead item.
  const QuomValue* get(size_t index, bool visible) const;
  // The visible position of an element; none when it is not in the state or stands nowhere.
  std::optional<size_t> get_index_of_elem(CompactIdLp elem) const;
  // The element standing at a visible position; none when that item is dead or the list empty.
  // The reference lives until the next change of the state.
  std::optional<std::pair<CompactIdLp, const Element*>> get_elem_at_given_pos(size_t pos) const;
  // Copies of the visible values in order.
  QuomList get_value_inner() const;

  // ---- The container-state contract (container_state.h) ----------------------------------------
  // Through apply_diff_and_convert, the event dropped.
  Result<void, QuomError> apply_diff(InternalDiff diff, const ApplyContext& ctx);
  // Walks the list part over the op positions: a retain, insert or delete past the end fails with
  // QuomError::DecodeError; an element entry without position or value id for an element the
  // state lacks fails with QuomError::Unknown carrying an internal-error text. Nothing changes.
  Result<void, QuomError> validate_diff(const InternalDiff& diff) const;
  // REQUIRES: a list insert of values, a delete, a move or a set, at positions inside the list
  // (stops the process otherwise). Always succeeds.
  Result<void, QuomError> apply_local_op(const RawOp& raw, const Op& op);
  bool contains_child(const ContainerID& id) const {
    return inner_.get_child_index(id).has_value();
  }
  // The visible position, as Index::Seq.
  std::optional<Index> get_child_index(const ContainerID& id) const;
  // Every container an element holds now; in no particular order.
  std::vector<ContainerID> get_child_containers() const;
  // REQUIRES: a MovableList diff (stops the process otherwise), validated against this state.
  // Returns the change of the visible list; a moved element shows as a delete at its old place and
  // an insert at its new one marked from_move.
  Diff apply_diff_and_convert(InternalDiff diff, const ApplyContext& ctx);
  // One insert of all visible values, converted, in runs of at most 8.
  Diff to_diff(const std::weak_ptr<QuomDocInner>& doc) const;
  QuomValue get_value() const { return get_value_inner(); }
  // No items (dead ones included) and no elements.
  bool is_state_empty() const { return inner_.items().empty() && inner_.elements().empty(); }

  // Verifies the state's invariants; stops the process at the first broken one. For tests.
  void check_invariants() const { inner_.check_invariants(); }

 private:
  // The element standing on a live leaf; none when the item is dead.
  std::optional<std::pair<CompactIdLp, const Element*>> element_on(btree::LeafHandle leaf) const;

  movable_list::InnerState inner_;
  ContainerIdx idx_;
};

static_assert(ContainerState<MovableListState>);

}  // namespace quom
