// ListHandler, and the local edits and reads that the movable list shares with it.
#include "quom-internal/handler/list_handler.h"

#include <limits>
#include <string>
#include <utility>

#include "base/panic.h"
#include "quom-internal/handler/attach.h"
#include "quom-internal/handler/with_txn.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/state/list_state.h"

namespace quom {
namespace handler {

QuomError list_out_of_bound(size_t pos, size_t len, const std::source_location& where) {
  return QuomError::OutOfBound{
      pos, len, "Position: " + std::string(where.file_name()) + ":" + std::to_string(where.line())};
}

Result<void, QuomError> local_list_insert(sync::Mutex<DetachedList>& local, size_t pos,
                                          ValueOrHandler entry) {
  auto list = local.lock();
  const size_t len = list->elems.size();
  if (pos > len) return err(list_out_of_bound(pos, len));
  list->elems.insert(list->elems.begin() + static_cast<ptrdiff_t>(pos), std::move(entry));
  return {};
}

Result<void, QuomError> local_list_delete(sync::Mutex<DetachedList>& local, size_t pos,
                                          size_t len) {
  auto list = local.lock();
  const size_t l = list->elems.size();
  size_t end = 0;
  if (__builtin_add_overflow(pos, len, &end)) {
    return err(list_out_of_bound(std::numeric_limits<size_t>::max(), len));
  }
  if (end > l) return err(list_out_of_bound(end, l));
  list->elems.erase(list->elems.begin() + static_cast<ptrdiff_t>(pos),
                    list->elems.begin() + static_cast<ptrdiff_t>(end));
  return {};
}

Result<void, QuomError> local_list_move(sync::Mutex<DetachedList>& local, size_t from, size_t to) {
  auto list = local.lock();
  const size_t l = list->elems.size();
  if (from >= l) return err(list_out_of_bound(from, l));
  if (to >= l) return err(list_out_of_bound(to, l));
  ValueOrHandler e = std::move(list->elems[from]);
  list->elems.erase(list->elems.begin() + static_cast<ptrdiff_t>(from));
  list->elems.insert(list->elems.begin() + static_cast<ptrdiff_t>(to), std::move(e));
  return {};
}

size_t list_len(const MaybeDetached<DetachedList>& inner) {
  if (auto* local = inner.detached()) return local->lock()->elems.size();
  const BasicHandler& a = *inner.attached();
  return a.doc.inner()->state->lock()->get_list_len(a.idx);
}

std::optional<QuomValue> list_get(const MaybeDetached<DetachedList>& inner, size_t index) {
  if (auto* local = inner.detached()) {
    auto list = local->lock();
    if (index >= list->elems.size()) return std::nullopt;
    return list->elems[index].to_value();
  }
  const BasicHandler& a = *inner.attached();
  return a.doc.inner()->state->lock()->get_list_value_at(a.idx, index);
}

std::optional<ValueOrHandler> list_get_(const MaybeDetached<DetachedList>& inner, size_t index) {
  if (auto* local = inner.detached()) {
    auto list = local->lock();
    if (index >= list->elems.size()) return std::nullopt;
    return list->elems[index];
  }
  std::optional<QuomValue> v = list_get(inner, index);
  if (!v) return std::nullopt;
  return ValueOrHandler::from_value(std::move(*v), inner.attached()->doc.inner());
}

std::optional<Cursor> list_cursor(const ContainerID& container, size_t len, size_t pos, Side side,
                                  std::optional<ID> at) {
  if (len == 0) {
    return Cursor{std::nullopt, container, side == Side::kMiddle ? Side::kLeft : side, 0};
  }
  if (pos >= len) return Cursor{std::nullopt, container, Side::kRight, len};
  if (at) return Cursor{at, container, side, pos};
  return std::nullopt;
}

Result<size_t, QuomError> list_range_end(size_t pos, size_t n, size_t len,
                                         const std::source_location& where) {
  size_t end = 0;
  if (__builtin_add_overflow(pos, n, &end)) {
    return err(list_out_of_bound(std::numeric_limits<size_t>::max(), len, where));
  }
  if (end > len) return err(list_out_of_bound(end, len, where));
  return end;
}

}  // namespace handler

namespace {

QuomError list_misuse_detached() {
  return QuomError::MisuseDetachedContainer{"inner_state"};
}

ListState& list_state(State& s) {
  ListState* list = s.as<ListState>();
  if (list == nullptr) QUOM_PANIC("a list handle over a container that is not a list");
  return *list;
}

Result<void, QuomError> apply_list_insert(Transaction& txn, const BasicHandler& a, size_t pos,
                                          QuomValue value) {
  return txn.apply_local_op(a.idx, RawListOp(RawListOp::Insert{QuomList{std::move(value)}, pos}),
                            EventHint::InsertList{1, pos}, a.doc);
}

}  // namespace

ListHandler ListHandler::new_detached() {
  return ListHandler{MaybeDetached<DetachedList>::new_detached()};
}

Result<void, QuomError> ListHandler::insert(size_t pos, QuomValue value) const {
  return handler::list_insert(*this, pos, std::move(value));
}

Result<void, QuomError> ListHandler::insert_with_txn(Transaction& txn, size_t pos,
                                                     const QuomValue& value) const {
  const size_t l = len();
  if (pos > l) return err(handler::list_out_of_bound(pos, l));
  const BasicHandler* a = attached();
  if (a == nullptr) return err(list_misuse_detached());
  QUOM_TRY(handler::ensure_no_regular_container_value(value));
  return apply_list_insert(txn, *a, pos, value);
}

Result<Handler, QuomError> ListHandler::insert_container(size_t pos, const Handler& child) const {
  return handler::list_insert_container(*this, pos, child);
}

Result<Handler, QuomError> ListHandler::insert_container_with_txn(Transaction& txn, size_t pos,
                                                                  const Handler& child) const {
  return handler::list_insert_container_with_txn(*this, txn, pos, child, "inner_state",
                                                 apply_list_insert);
}

Result<void, QuomError> ListHandler::delete_(size_t pos, size_t len) const {
  return handler::list_delete(*this, pos, len);
}

Result<void, QuomError> ListHandler::delete_with_txn(Transaction& txn, size_t pos, size_t n) const {
  if (n == 0) return {};
  const size_t end = QUOM_TRY(handler::list_range_end(pos, n, len()));
  const BasicHandler* a = attached();
  if (a == nullptr) return err(list_misuse_detached());
  std::vector<ID> ids;
  ids.reserve(n);
  handler::with_state(*a, [&](State& s) {
    const ListState& list = list_state(s);
    for (size_t i = pos; i < end; ++i) {
      const Elem* e = list.get(i);
      if (e == nullptr) QUOM_PANIC("a list element inside the bounds is missing");
      ids.push_back(e->id.id());
    }
  });
  const DeleteSpan span{static_cast<int64_t>(pos), 1};
  for (const ID& id : ids) {
    QUOM_TRY(txn.apply_local_op(a->idx, RawListOp(DeleteSpanWithId{id, span}),
                                EventHint::DeleteList{span}, a->doc));
  }
  return {};
}

size_t ListHandler::len() const {
  return handler::list_len(inner);
}

std::optional<QuomValue> ListHandler::get(size_t index) const {
  return handler::list_get(inner, index);
}

std::optional<ValueOrHandler> ListHandler::get_(size_t index) const {
  return handler::list_get_(inner, index);
}

std::optional<Cursor> ListHandler::get_cursor(size_t pos, Side side) const {
  const BasicHandler* a = attached();
  if (a == nullptr) return std::nullopt;
  size_t l = 0;
  std::optional<ID> at;
  handler::with_state(*a, [&](State& s) {
    const ListState& list = list_state(s);
    l = list.len();
    if (const Elem* e = list.get(pos)) at = e->id.id();
  });
  return handler::list_cursor(a->id, l, pos, side, at);
}

}  // namespace quom
