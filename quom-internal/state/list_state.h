// ListState: the current state of one list container: its visible elements in order, each with
// the id of the op unit that inserted it, and an index from the child containers held as
// elements to their places. Elements are inserted and deleted, never moved.
//
//   ListState list(idx);
//   list.insert_batch(0, values, first_id);           // element k gets first_id + k
//   list.delete_range(1, 3);
//   Diff d = list.apply_diff_and_convert(delta, {doc, DiffMode::kLinear});
//
// Up to four elements live inline; from the fifth a B-tree (list_entries.h) gives positions and
// child positions in logarithmic time. It keeps the container-state contract of
// container_state.h; positions beyond the length reaching insert, delete or delete_range are
// broken invariants (validate_diff keeps diffs from doing that).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"
#include "quom-common/container_id.h"
#include "quom-common/error.h"
#include "quom-common/id.h"
#include "quom-common/value.h"
#include "quom-internal/container/idx.h"
#include "quom-internal/state/container_state.h"
#include "quom-internal/state/list_entries.h"

namespace quom {

class ListState {
 public:
  explicit ListState(ContainerIdx idx) : idx_(idx) {}

  ContainerIdx idx() const { return idx_; }
  const ListEntries& entries() const { return entries_; }
  size_t len() const { return entries_.len(); }
  // The element at `index`; none past the end.
  const Elem* get(size_t index) const;

  // Inserts one element at `index` (index == len() appends).
  void insert(size_t index, QuomValue value, IdFull id);
  // Inserts values[k] at index + k with id + k (counter and Lamport).
  void insert_batch(size_t index, std::span<const QuomValue> values, IdFull id);
  // Removes and returns the element at `index`.
  Elem delete_at(size_t index);
  // Removes the elements at [start, end).
  void delete_range(size_t start, size_t end);
  // A tree form of at most four elements goes back to the tiny form.
  void downgrade_tree_if_tiny();
  // Tiny form: enters every container element with its position, afresh.
  void rebuild_tiny_child_index();
  bool contains_child_container(const ContainerID& id) const;
  // The position of the element holding that child; none when it is not held.
  std::optional<size_t> get_child_container_index(const ContainerID& id) const;
  // Copies of all values in order.
  QuomList to_vec() const;

  // ---- The container-state contract (container_state.h) ----------------------------------------
  // REQUIRES: a ListRaw diff (stops the process otherwise), validated against this state.
  Result<void, QuomError> apply_diff(InternalDiff diff, const ApplyContext& ctx);
  // Walks the diff over the current length; a retain, insert or delete past the end fails with
  // QuomError::Unknown carrying an internal-error text. Nothing changes.
  Result<void, QuomError> validate_diff(const InternalDiff& diff) const;
  // REQUIRES: a list insert of values or a delete (stops the process otherwise). Always succeeds.
  Result<void, QuomError> apply_local_op(const RawOp& raw, const Op& op);
  bool contains_child(const ContainerID& id) const { return contains_child_container(id); }
  // The position, as Index::Seq.
  std::optional<Index> get_child_index(const ContainerID& id) const;
  // The container elements, in list order.
  std::vector<ContainerID> get_child_containers() const;
  // As apply_diff, reporting the change with inserted values converted (containers as handles)
  // in runs of at most 8.
  Diff apply_diff_and_convert(InternalDiff diff, const ApplyContext& ctx);
  // One insert of all values, converted, in runs of at most 8.
  Diff to_diff(const std::weak_ptr<QuomDocInner>& doc) const;
  QuomValue get_value() const { return to_vec(); }
  bool is_state_empty() const { return len() == 0; }

 private:
  using Tiny = ListEntries::Tiny;
  using TreeForm = ListEntries::TreeForm;

  // The leaf of element `index` of the tree form. REQUIRES: index < len().
  btree::LeafHandle leaf_at(const TreeForm& t, size_t index) const;
  // Moves the tiny elements into a new tree form with `extra` inserted at `index`.
  void build_tree(size_t index, std::span<const QuomValue> extra, IdFull id);

  ListEntries entries_;
  ContainerIdx idx_;
};

static_assert(ContainerState<ListState>);

}  // namespace quom
