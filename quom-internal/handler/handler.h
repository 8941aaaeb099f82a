// Handles to containers. A handle is attached, naming one container of one document (its id,
// the document, kept alive by the handle, and the index the document's arena gave the id), or
// detached, owning a local value that no document sees until it is attached as a child. Handler
// holds the handle of any kind; its variant is always the kind of its id.
//
//   Handler h = Handler::new_attached(ContainerID::new_root("body", ContainerType::Text), doc);
//   const TextHandler* text = h.get_if<TextHandler>();
//   h.idx();                                           // the id's index in doc's arena
//   Result<Handler, QuomError> local = Handler::new_unattached(ContainerType::Map);
//   local.value().id();                                // Normal(Map 0@18446744073709551615)
//
// Every mutating operation has a plain form, which runs its "_with_txn" form inside the
// document's open transaction (handler/with_txn.h; auto-commit opens one when needed), and the
// transaction form itself, which a detached handle refuses with MisuseDetachedContainer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "quom-common/container_id.h"
#include "quom-common/container_type.h"
#include "quom-common/error.h"
#include "quom-common/id.h"
#include "quom-common/value.h"
#include "quom-internal/container/idx.h"
#include "quom-internal/container/tree/tree_op.h"
#include "quom-internal/handler/basic_handler.h"
#include "quom-internal/handler/cursor.h"
#include "quom-internal/handler/text_handler.h"
#include "quom-internal/op/op.h"
#include "quom-internal/quom/quom_doc.h"

namespace quom {

struct Transaction;
class ValueOrHandler;

// The local values of detached maps, lists, movable lists and trees (value_or_handler.h).
struct DetachedMap;
struct DetachedList;
struct DetachedTree;
struct Handler;
// The plan of a movable-list delta application (movable_list_apply_delta.h).
struct MovePlan;
// A tree child's sort key and the nested listing of a tree (state/tree_children.h, tree_state.h).
struct NodePosition;
struct TreeNodeWithChildren;

// From the id of a child container that a diff names to the id of the container that re-created
// it; chains are followed to their end.
using ContainerRemap = std::unordered_map<ContainerID, ContainerID>;

// Every typed handle offers, besides its kind's operations (HandlerTrait):
//   id()          the container's id; the detached id of the kind for a detached handle;
//   get_value()   the shallow value (children as Container ids): detached, built from the local
//                 value under its lock; attached, BasicHandler::get_value;
//   to_handler()  this handle as a Handler, sharing its body;
//   attach(txn, parent, target)  a new attached handle for `target` in the parent's document,
//                 whose content is copied from this handle inside `txn` (handler/attach.h); the
//                 source is not changed. Errors: the first refusal of the copy's ops, the ops
//                 applied before it staying in the transaction. REQUIRES: `target` is of the
//                 handle's kind (the process stops otherwise).

// Map handle (map_handler.cc). Edits of an attached map are map sets; a detached map edits its
// local entries. Every transaction form on a detached handle fails with MisuseDetachedContainer
// {"inner_state"}; a plain value holding a container value anywhere is refused with ArgErr.
struct MapHandler {
  MaybeDetached<DetachedMap> inner;
  static MapHandler new_detached();
  const BasicHandler* attached() const { return inner.attached(); }
  // Sets `key`; on an attached map a value equal to the stored one records nothing.
  Result<void, QuomError> insert(std::string_view key, QuomValue value) const;
  Result<void, QuomError> insert_with_txn(Transaction& txn, std::string_view key,
                                          const QuomValue& value) const;
  // As insert, writing also when an equal value is stored.
  Result<void, QuomError> insert_without_skipping(std::string_view key, QuomValue value) const;
  // Many sets at once, in order: each a value (as insert_without_skipping) or none (as delete_).
  // The same ops, state and events as those calls one by one; an attached map records them and
  // its state takes them in one pass over its entries in key order. A value holding a container
  // anywhere is refused with ArgErr before anything changes, and so are the errors of the
  // transaction's check of one op of that many atoms (Transaction::apply_local_map_sets), where
  // one by one the sets before the failing one would have stayed.
  Result<void, QuomError> set_all(std::vector<MapSet> sets) const;
  Result<void, QuomError> set_all_with_txn(Transaction& txn, std::vector<MapSet> sets) const;
  // Attached: a new child container under `key` with the content of `child`, returned attached.
  // Detached: `child` itself is stored under the key and returned; a child that holds this map
  // (or is it) is refused with ArgErr "A detached container cannot contain itself".
  Result<Handler, QuomError> insert_container(std::string_view key, const Handler& child) const;
  Result<Handler, QuomError> insert_container_with_txn(Transaction& txn, std::string_view key,
                                                       const Handler& child) const;
  // Deletes `key`; attached, recorded whether or not the key is set.
  Result<void, QuomError> delete_(std::string_view key) const;
  Result<void, QuomError> delete_with_txn(Transaction& txn, std::string_view key) const;
  // The plain value under `key` (a child as its Container value, a mergeable-child marker as the
  // child it stands for); none for an absent key.
  std::optional<QuomValue> get(std::string_view key) const;
  // As get, a child container as its handle (attached in this map's document when attached).
  std::optional<ValueOrHandler> get_(std::string_view key) const;
  // Calls f(key, entry) for every live entry in key order, outside every lock.
  void for_each(const std::function<void(const std::string&, const ValueOrHandler&)>& f) const;
  ContainerID id() const;
  QuomValue get_value() const;
  Handler to_handler() const;
  Result<MapHandler, QuomError> attach(Transaction& txn, const BasicHandler& parent,
                                       const ContainerID& target) const;
  friend bool operator==(const MapHandler&, const MapHandler&) = default;
};
// Plain list handle (list_handler.cc): positions are visible indexes and also the op positions.
// Transaction forms on a detached handle fail with MisuseDetachedContainer {"inner_state"}.
struct ListHandler {
  MaybeDetached<DetachedList> inner;
  static ListHandler new_detached();
  const BasicHandler* attached() const { return inner.attached(); }
  Result<void, QuomError> insert(size_t pos, QuomValue value) const;
  Result<void, QuomError> insert_with_txn(Transaction& txn, size_t pos,
                                          const QuomValue& value) const;
  // Detached: `child` itself is inserted and returned (see MapHandler::insert_container).
  Result<Handler, QuomError> insert_container(size_t pos, const Handler& child) const;
  Result<Handler, QuomError> insert_container_with_txn(Transaction& txn, size_t pos,
                                                       const Handler& child) const;
  // One delete op per element, each at `pos`.
  Result<void, QuomError> delete_(size_t pos, size_t len) const;
  Result<void, QuomError> delete_with_txn(Transaction& txn, size_t pos, size_t len) const;
  size_t len() const;
  std::optional<QuomValue> get(size_t index) const;
  std::optional<ValueOrHandler> get_(size_t index) const;
  // None when detached.
  std::optional<Cursor> get_cursor(size_t pos, Side side) const;
  ContainerID id() const;
  QuomValue get_value() const;
  Handler to_handler() const;
  Result<ListHandler, QuomError> attach(Transaction& txn, const BasicHandler& parent,
                                        const ContainerID& target) const;
  friend bool operator==(const ListHandler&, const ListHandler&) = default;
};
// Movable list handle (movable_list_handler.cc). Positions are visible indexes; ops record op
// indexes, which also count the list items no element stands on. Transaction forms on a detached
// handle fail with MisuseDetachedContainer {"with_state"}, set_with_txn with {"inner_state"}.
// It repeats the plain list's declarations, being a type of its own over other ops and states;
// what the two do alike is written once (list_handler.h).
struct MovableListHandler {
  MaybeDetached<DetachedList> inner;
  static MovableListHandler new_detached();
  const BasicHandler* attached() const { return inner.attached(); }
  Result<void, QuomError> insert(size_t pos, QuomValue value) const;
  Result<void, QuomError> insert_with_txn(Transaction& txn, size_t pos,
                                          const QuomValue& value) const;
  // Detached: `child` itself is inserted and returned (see MapHandler::insert_container).
  Result<Handler, QuomError> insert_container(size_t pos, const Handler& child) const;
  Result<Handler, QuomError> insert_container_with_txn(Transaction& txn, size_t pos,
                                                       const Handler& child) const;
  Result<void, QuomError> delete_(size_t pos, size_t len) const;
  Result<void, QuomError> delete_with_txn(Transaction& txn, size_t pos, size_t len) const;
  // Records a set even when the element holds an equal value.
  Result<void, QuomError> set_with_txn(Transaction& txn, size_t index,
                                       const QuomValue& value) const;
  // Moves the element at `from` so that it ends at `to`.
  Result<void, QuomError> mov(size_t from, size_t to) const;
  Result<void, QuomError> move_with_txn(Transaction& txn, size_t from, size_t to) const;
  size_t len() const;
  std::optional<QuomValue> get(size_t index) const;
  std::optional<ValueOrHandler> get_(size_t index) const;
  // None when detached.
  std::optional<Cursor> get_cursor(size_t pos, Side side) const;
  // Whether an element holds the child container `id`. Detached: MisuseDetachedContainer.
  Result<bool, QuomError> contains_child(const ContainerID& id) const;
  // Delta application (movable_list_apply_delta.h). `Delta` is ListDiff (event/diff.h), named
  // through a template only because that type needs ValueOrHandler complete; the two are
  // instantiated for it alone.
  //
  // Which deleted children `delta` inserts again, without changing anything. Errors:
  // MisuseDetachedContainer {"with_state"}.
  template <class Delta>
  Result<MovePlan, QuomError> plan_moves(const Delta& delta,
                                         const ContainerRemap& container_remap) const;
  // Applies `delta` through the auto-commit forms: children it deletes and inserts again are
  // moved, other inserted children are created empty and entered in `container_remap`. The
  // children kept and moved, with their content, are added to `kept` when given. Errors:
  // OutOfBound {sum, len, "apply_delta"} before any change; MisuseDetachedContainer
  // {"with_state"}; those of the edits, the edits made before staying in the transaction.
  // REQUIRES: the caller does not hold the transaction slot.
  template <class Delta>
  Result<void, QuomError> apply_delta(Delta delta, ContainerRemap& container_remap,
                                      std::vector<ContainerID>* kept = nullptr) const;
  ContainerID id() const;
  QuomValue get_value() const;
  Handler to_handler() const;
  Result<MovableListHandler, QuomError> attach(Transaction& txn, const BasicHandler& parent,
                                               const ContainerID& target) const;
  friend bool operator==(const MovableListHandler&, const MovableListHandler&) = default;
};
// Tree handle (handler/tree/tree_handler.cc). Nodes are TreeIDs under a parent (a node, the
// root or the deleted root) at a fractional-index position; each node has a meta map, the map
// container Normal {node peer, node counter, Map}. Errors of node lookups are QuomError::TreeError.
// A detached tree answers as a tree without nodes; the operations marked "attached only" stop the
// process on a detached handle.
struct TreeHandler {
  MaybeDetached<DetachedTree> inner;
  static TreeHandler new_detached();
  const BasicHandler* attached() const { return inner.attached(); }

  // ---- Queries (the document state only)
  // The node's parent; none for a node the tree does not hold.
  std::optional<TreeParentId> get_node_parent(TreeID target) const;
  // Whether the node hangs under the deleted root, directly or through its ancestors. Errors:
  // TreeNodeNotExist for a node the tree does not hold.
  Result<bool, QuomError> is_node_deleted(TreeID target) const;
  // Whether the tree does not hold the node (deleted nodes are held).
  bool is_node_unexist(TreeID target) const;
  // The node's index among its siblings; none for an unknown node or one directly under the
  // deleted root.
  std::optional<size_t> get_index_by_tree_id(TreeID target) const;
  std::optional<FractionalIndex> get_position_by_tree_id(TreeID target) const;
  // The children in sibling order; none when the parent never had a child.
  std::optional<std::vector<TreeID>> children(const TreeParentId& parent) const;
  // The node's meta map, attached in the tree's document. Errors: TreeNodeNotExist.
  Result<MapHandler, QuomError> get_meta(TreeID target) const;
  // The live nodes below `parent`, nested. Attached only.
  std::vector<TreeNodeWithChildren> get_all_hierarchy_nodes_under(const TreeParentId& parent) const;
  // The number of the parent's children whose key is below `key`; none when the parent never had
  // a child. Attached only.
  std::optional<size_t> get_index_by_fractional_index(const TreeParentId& parent,
                                                      const NodePosition& key) const;
  // The id the next created node gets: the open transaction's peer and next counter (a
  // transaction is opened as an edit would); detached, the detached peer and the local counter.
  // Errors: AutoCommitNotStarted on a read-only detached document.
  Result<TreeID, QuomError> __internal__next_tree_id() const;
  // The peer and Lamport time of the next op, as above. Attached only.
  Result<IdLp, QuomError> next_idlp() const;

  // ---- Edits
  // Creates a node under `parent` at `index` among its children, with a position between its
  // neighbours; siblings sharing the neighbour's position are given fresh positions by one move
  // each after the create. Errors: MisuseDetachedContainer {"inner_state"}; TreeError
  // IndexOutOfBound {len, index} for an index past the children; Unknown "Cannot generate a tree
  // position: ..." when the neighbours leave no room (nothing recorded); those of the ops.
  Result<TreeID, QuomError> create_with_txn(Transaction& txn, const TreeParentId& parent,
                                            size_t index) const;
  // One create op of `target` under `parent` at `position`; `index` is its place for the event.
  Result<TreeID, QuomError> create_with_position(Transaction& txn, TreeID target,
                                                 const TreeParentId& parent, size_t index,
                                                 FractionalIndex position) const;
  // Deletes a live node (a move under the deleted root). Errors: TreeNodeDeletedOrNotExist
  // attached, TreeNodeNotExist detached.
  Result<void, QuomError> delete_(TreeID target) const;
  // Moves the live node `target` under `parent` at `position`; false, recording nothing, when it
  // stands there already or `parent` is a deleted node. Errors: TreeNodeNotExist for an unknown
  // parent (or the deleted root), those of the op. Attached only.
  Result<bool, QuomError> move_at_with_target_for_apply_diff(const TreeParentId& parent,
                                                             const FractionalIndex& position,
                                                             TreeID target) const;
  // Creates `target` (the id __internal__next_tree_id gave) under `parent` at `position`, or
  // moves it there when the tree holds it alive elsewhere, then re-creates its listed children
  // under it; false when it already stands under `parent` (whatever its position) or `parent` is
  // a deleted node. Errors as move_at_with_target_for_apply_diff. Attached only.
  Result<bool, QuomError> create_at_with_target_for_apply_diff(const TreeParentId& parent,
                                                               const FractionalIndex& position,
                                                               TreeID target) const;

  ContainerID id() const;
  QuomValue get_value() const;
  Handler to_handler() const;
  Result<TreeHandler, QuomError> attach(Transaction& txn, const BasicHandler& parent,
                                        const ContainerID& target) const;
  friend bool operator==(const TreeHandler&, const TreeHandler&) = default;
};
// A container of a kind this engine does not know; never detached.
struct UnknownHandler {
  BasicHandler inner;
  const BasicHandler* attached() const { return &inner; }
  ContainerID id() const { return inner.id; }
  QuomValue get_value() const { return inner.get_value(); }
  Handler to_handler() const;
  // The handle of `target` in this handle's own document; nothing is copied.
  Result<Handler, QuomError> attach(Transaction& txn, const BasicHandler& parent,
                                    const ContainerID& target) const;
  friend bool operator==(const UnknownHandler&, const UnknownHandler&) = default;
};

struct Handler {
  // Text, Map, List, MovableList, Tree, Unknown: the order of ContainerType's kinds.
  using Variant = std::variant<TextHandler, MapHandler, ListHandler, MovableListHandler,
                               TreeHandler, UnknownHandler>;

  Handler(TextHandler h) : variant(std::move(h)) {}
  Handler(MapHandler h) : variant(std::move(h)) {}
  Handler(ListHandler h) : variant(std::move(h)) {}
  Handler(MovableListHandler h) : variant(std::move(h)) {}
  Handler(TreeHandler h) : variant(std::move(h)) {}
  Handler(UnknownHandler h) : variant(std::move(h)) {}

  // The attached handle of the id's kind in `doc`, registering the id in doc's arena (an id
  // already registered keeps its index). Never fails.
  static Handler new_attached(ContainerID id, const QuomDoc& doc);
  // A fresh detached handle of `kind` with an empty local value. Errors: ArgErr
  // (unknown_container_creation_err) for an unknown kind.
  static Result<Handler, QuomError> new_unattached(ContainerType kind);

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&variant);
  }

  // The attached core; null for a detached handle.
  const BasicHandler* attached() const;
  bool is_attached() const { return attached() != nullptr; }
  // The container's id; the detached id of the kind for a detached handle.
  ContainerID id() const;
  ContainerType kind() const;
  // The variant's get_value.
  QuomValue get_value() const;
  // The variant's attach, wrapped in the same variant.
  Result<Handler, QuomError> attach(Transaction& txn, const BasicHandler& parent,
                                    const ContainerID& target) const;
  Handler to_handler() const { return *this; }
  // REQUIRES: attached (the process stops otherwise).
  ContainerIdx idx() const;
  const QuomDoc& doc() const;

  // The same handle: attached to the same container, or sharing the same local value.
  friend bool operator==(const Handler&, const Handler&) = default;

  Variant variant;
};

// "Text(TextHandler(Unattached))", "Map(MapHandler cid:root-m:Map)", "Unknown(UnknownHandler)".
// The pretty form puts the handle's text on its own line, indented by four spaces and followed
// by ",": "Text(\n    TextHandler(Unattached),\n)".
std::string debug_string(const Handler& h, bool pretty = false);
std::ostream& operator<<(std::ostream& os, const Handler& h);

namespace handler {

// `name` "(" `inner` ")"; pretty: `name` "(", a line break, each line of `inner` indented by four
// spaces, "," and a line break, then ")".
std::string debug_variant(std::string_view name, const std::string& inner, bool pretty);

// ArgErr "Cannot create a container of type <kind>: the type is unknown to this version of Quom".
QuomError unknown_container_creation_err(ContainerType kind);
// Refuses a plain value that holds a Container value anywhere, walking it without recursion.
Result<void, QuomError> ensure_no_regular_container_value(const QuomValue& value);
// Refuses an attached handle whose content holds a container of an unknown kind.
Result<void, QuomError> ensure_no_unknown_container_in_attached(const Handler& h);
// Refuses, with ArgErr "A detached container cannot contain itself", storing `child` in the
// detached container whose local value is `parent`, when `child` is that container or holds it
// through detached child handles. Takes each local lock alone, so it runs before the parent's.
Result<void, QuomError> ensure_no_detached_cycle(const void* parent, const Handler& child);
// Refuses a handle attached to another document than `doc` (a fork is another), or a detached
// value holding one, and what ensure_no_unknown_container_in_attached refuses.
Result<void, QuomError> ensure_handler_not_attached_to_other_doc(const Handler& h,
                                                                 const QuomDoc& doc);

}  // namespace handler
}  // namespace quom
