// MovableListHandler: visible positions in, op indexes in the recorded ops.
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/panic.h"
#include "quom-internal/handler/attach.h"
#include "quom-internal/handler/list_handler.h"
#include "quom-internal/handler/with_txn.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/state/movable_list_state.h"

namespace quom {
namespace {

QuomError movable_misuse_detached(const char* method = "with_state") {
  return QuomError::MisuseDetachedContainer{method};
}

MovableListState& movable_state(State& s) {
  MovableListState* list = s.as<MovableListState>();
  if (list == nullptr) QUOM_PANIC("a movable list handle over a container of another kind");
  return *list;
}

template <class F>
decltype(auto) with_movable_state(const BasicHandler& a, F&& f) {
  return handler::with_state(a, [&](State& s) -> decltype(auto) { return f(movable_state(s)); });
}

// The leaf of the list item holding visible position `p`. REQUIRES: p < len() (a miss stops the
// process: the bounds were checked first).
btree::LeafHandle visible_leaf(const MovableListState& s, size_t p) {
  std::optional<btree::LeafHandle> leaf = s.inner().leaf_at(p, true);
  if (!leaf) QUOM_PANIC("a movable list position inside the bounds has no list item");
  return *leaf;
}

// The op index of visible position `p`: at the end, every list item, dead ones included.
size_t op_index(const MovableListState& s, size_t p) {
  if (p == s.len()) return s.include_dead_len();
  return s.inner().get_index_of(visible_leaf(s, p), false);
}

uint32_t movable_to_u32(size_t v) {
  if (v > std::numeric_limits<uint32_t>::max()) QUOM_PANIC("a movable list index beyond 32 bits");
  return static_cast<uint32_t>(v);
}

Result<void, QuomError> apply_insert(Transaction& txn, const BasicHandler& a, size_t pos,
                                     QuomValue value) {
  const size_t at = with_movable_state(a, [&](MovableListState& s) { return op_index(s, pos); });
  return txn.apply_local_op(a.idx, RawListOp(RawListOp::Insert{QuomList{std::move(value)}, at}),
                            EventHint::InsertList{1, pos}, a.doc);
}

}  // namespace

MovableListHandler MovableListHandler::new_detached() {
  return MovableListHandler{MaybeDetached<DetachedList>::new_detached()};
}

Result<void, QuomError> MovableListHandler::insert(size_t pos, QuomValue value) const {
  return handler::list_insert(*this, pos, std::move(value));
}

// The plain list's checks, except that the value is checked before a detached handle is
// refused.
Result<void, QuomError> MovableListHandler::insert_with_txn(Transaction& txn, size_t pos,
                                                            const QuomValue& value) const {
  const size_t l = len();
  if (pos > l) return err(handler::list_out_of_bound(pos, l));
  QUOM_TRY(handler::ensure_no_regular_container_value(value));
  const BasicHandler* a = attached();
  if (a == nullptr) return err(movable_misuse_detached());
  return apply_insert(txn, *a, pos, value);
}

Result<Handler, QuomError> MovableListHandler::insert_container(size_t pos,
                                                                const Handler& child) const {
  return handler::list_insert_container(*this, pos, child);
}

Result<Handler, QuomError> MovableListHandler::insert_container_with_txn(
    Transaction& txn, size_t pos, const Handler& child) const {
  return handler::list_insert_container_with_txn(*this, txn, pos, child, "with_state",
                                                 apply_insert);
}

Result<void, QuomError> MovableListHandler::delete_(size_t pos, size_t len) const {
  return handler::list_delete(*this, pos, len);
}

Result<void, QuomError> MovableListHandler::delete_with_txn(Transaction& txn, size_t pos,
                                                            size_t n) const {
  if (n == 0) return {};
  (void)QUOM_TRY(handler::list_range_end(pos, n, len()));
  const BasicHandler* a = attached();
  if (a == nullptr) return err(movable_misuse_detached());
  // Each earlier delete of the call removes one list item before the next element.
  std::vector<DeleteSpanWithId> ops;
  ops.reserve(n);
  with_movable_state(*a, [&](MovableListState& s) {
    for (size_t k = 0; k < n; ++k) {
      const btree::LeafHandle leaf = visible_leaf(s, pos + k);
      const size_t o = s.inner().get_index_of(leaf, false);
      QUOM_CHECK(o >= pos + k);
      ops.push_back(DeleteSpanWithId{s.inner().items().get(leaf).id.id(),
                                     DeleteSpan{static_cast<int64_t>(o - k), 1}});
    }
  });
  const DeleteSpan hint{static_cast<int64_t>(pos), 1};
  for (const DeleteSpanWithId& op : ops) {
    QUOM_TRY(txn.apply_local_op(a->idx, RawListOp(op), EventHint::DeleteList{hint}, a->doc));
  }
  return {};
}

Result<void, QuomError> MovableListHandler::set_with_txn(Transaction& txn, size_t index,
                                                         const QuomValue& value) const {
  const size_t l = len();
  if (index >= l) return err(handler::list_out_of_bound(index, l));
  const BasicHandler* a = attached();
  if (a == nullptr) return err(movable_misuse_detached("inner_state"));
  const IdLp elem = with_movable_state(*a, [&](MovableListState& s) {
    auto at = s.get_elem_at_given_pos(index);
    if (!at) QUOM_PANIC("a movable list index inside the bounds has no element");
    return at->first.to_idlp();
  });
  QUOM_TRY(handler::ensure_no_regular_container_value(value));
  return txn.apply_local_op(a->idx, RawListOp(RawListOp::Set{elem, value}),
                            EventHint::SetList{index, value}, a->doc);
}

Result<void, QuomError> MovableListHandler::mov(size_t from, size_t to) const {
  if (auto* local = inner.detached()) return handler::local_list_move(*local, from, to);
  return handler::run_in_txn(attached()->doc,
                             [&](Transaction& txn) { return move_with_txn(txn, from, to); });
}

Result<void, QuomError> MovableListHandler::move_with_txn(Transaction& txn, size_t from,
                                                          size_t to) const {
  if (from == to) return {};
  const size_t l = len();
  if (from >= l) return err(handler::list_out_of_bound(from, l));
  if (to >= l) return err(handler::list_out_of_bound(to, l));
  const BasicHandler* a = attached();
  if (a == nullptr) return err(movable_misuse_detached());
  IdLp elem;
  QuomValue value;
  size_t op_from = 0;
  size_t op_to = 0;
  with_movable_state(*a, [&](MovableListState& s) {
    auto at = s.get_elem_at_given_pos(from);
    if (!at) QUOM_PANIC("a movable list index inside the bounds has no element");
    elem = at->first.to_idlp();
    value = at->second->value;
    op_from = op_index(s, from);
    op_to = op_index(s, to);
  });
  return txn.apply_local_op(
      a->idx, RawListOp(RawListOp::Move{movable_to_u32(op_from), elem, movable_to_u32(op_to)}),
      EventHint::Move{std::move(value), movable_to_u32(from), movable_to_u32(to)}, a->doc);
}

size_t MovableListHandler::len() const {
  return handler::list_len(inner);
}

std::optional<QuomValue> MovableListHandler::get(size_t index) const {
  return handler::list_get(inner, index);
}

std::optional<ValueOrHandler> MovableListHandler::get_(size_t index) const {
  return handler::list_get_(inner, index);
}

std::optional<Cursor> MovableListHandler::get_cursor(size_t pos, Side side) const {
  const BasicHandler* a = attached();
  if (a == nullptr) return std::nullopt;
  size_t l = 0;
  std::optional<ID> at;
  with_movable_state(*a, [&](MovableListState& s) {
    l = s.len();
    if (pos < l) at = s.inner().items().get(visible_leaf(s, pos)).id.id();
  });
  return handler::list_cursor(a->id, l, pos, side, at);
}

Result<bool, QuomError> MovableListHandler::contains_child(const ContainerID& id) const {
  const BasicHandler* a = attached();
  if (a == nullptr) return err(movable_misuse_detached());
  return with_movable_state(*a, [&](MovableListState& s) { return s.contains_child(id); });
}

}  // namespace quom
