// Creating a child container and copying a handle's content into it (module-internal).
//
// A child-creating transaction form (a map's or list's insert_container_with_txn) checks its own
// position, then calls insert_child_with_txn with the one op that stores the child's container
// value in the parent's slot; that op's counter names the new child, and the child's attach
// copies its content in right after, so a whole copied tree of containers is in pre-order.
//
//   Result<Handler, QuomError> child = handler::insert_child_with_txn(
//       txn, map.attached(), "inner_state", source, [&](const ContainerID& id) {
//         return txn.apply_local_op(idx, map_set_op(key, QuomValue(id)), hint, doc);
//       });
//
// attach copies by kind: a text replays its spans as a delta; maps and lists replay their entries
// one by one through the kind's step below; a tree through its own step. The steps of maps,
// lists, movable lists and trees live with those handles.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "quom-common/container_id.h"
#include "quom-common/error.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/handler/value_or_handler.h"
#include "quom-internal/txn/transaction.h"

namespace quom::handler {

// Normal {txn's peer, txn's next counter, kind}: the id of a child created by txn's next op.
inline ContainerID new_child_id(const Transaction& txn, ContainerType kind) {
  return ContainerID::new_normal(ID{txn.peer, static_cast<Counter>(txn.next_counter)}, kind);
}

// The shared steps of creating a child container from `child` (any kind, attached or detached)
// in a parent slot: a detached parent (`parent` null) fails with MisuseDetachedContainer
// {detached_method}; a child attached to another document, or holding a container of an unknown
// kind, is refused (ensure_handler_not_attached_to_other_doc); then `store(id)` applies the op
// that puts the new child's container value in the slot, and the child's content is copied into
// the new container. Returns the new child's attached handle. The per-kind position check comes
// before this call. A failure after `store` keeps the ops applied so far in the transaction.
template <class Store>
Result<Handler, QuomError> insert_child_with_txn(Transaction& txn, const BasicHandler* parent,
                                                 std::string_view detached_method,
                                                 const Handler& child, Store&& store) {
  if (parent == nullptr) {
    return err(QuomError::MisuseDetachedContainer{std::string(detached_method)});
  }
  QUOM_TRY(ensure_handler_not_attached_to_other_doc(child, parent->doc));
  const ContainerID id = new_child_id(txn, child.kind());
  QUOM_TRY(std::forward<Store>(store)(id));
  return child.attach(txn, *parent, id);
}

// ---- Per-kind steps of attach --------------------------------------------------------------
// Maps, lists and movable lists put each entry of the source into the new container through the
// kind's transaction forms (attach.cc); trees have a step of their own.
// Copies the nodes of `source` (attached or detached) with their meta maps into `target`.
Result<void, QuomError> attach_tree_nodes(Transaction& txn, const TreeHandler& source,
                                          const TreeHandler& target);
// The shallow value of a detached tree.
QuomValue detached_tree_value(const DetachedTree& tree);

}  // namespace quom::handler
