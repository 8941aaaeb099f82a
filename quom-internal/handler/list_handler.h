// The parts that the plain list and the movable list handles share (module-internal): the bound
// errors, the detached local edits, the reads, and the operations that differ only in the
// transaction form they call, over the handle type H (ListHandler or MovableListHandler).
#pragma once

#include <cstddef>
#include <optional>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "quom-common/error.h"
#include "quom-common/value.h"
#include "quom-internal/handler/attach.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/handler/value_or_handler.h"
#include "quom-internal/handler/with_txn.h"

namespace quom::handler {

// OutOfBound {pos, len} with "Position: <file>:<line>" of the check.
QuomError list_out_of_bound(size_t pos, size_t len,
                            const std::source_location& where = std::source_location::current());

// Detached edits, each under the local lock and checked against the local length. Insert: pos at
// most the length; delete: the end of the range (the largest size_t when it overflows) at most
// the length, also for an empty range; move: `from` and then `to` below the length.
Result<void, QuomError> local_list_insert(sync::Mutex<DetachedList>& local, size_t pos,
                                          ValueOrHandler entry);
Result<void, QuomError> local_list_delete(sync::Mutex<DetachedList>& local, size_t pos, size_t len);
Result<void, QuomError> local_list_move(sync::Mutex<DetachedList>& local, size_t from, size_t to);

// Reads of either list kind: detached from the local vector, attached from the document state
// without building the list's state.
size_t list_len(const MaybeDetached<DetachedList>& inner);
std::optional<QuomValue> list_get(const MaybeDetached<DetachedList>& inner, size_t index);
std::optional<ValueOrHandler> list_get_(const MaybeDetached<DetachedList>& inner, size_t index);

// The cursor rule on a sequence of `len` visible elements, given the id at `pos` when one stands
// there.
std::optional<Cursor> list_cursor(const ContainerID& container, size_t len, size_t pos, Side side,
                                  std::optional<ID> at);

// The end of `n` elements from `pos` in a list of `len`, for a deletion: OutOfBound {the largest
// size_t, len} when it overflows, {end, len} past the list (reported at the caller's line).
Result<size_t, QuomError> list_range_end(
    size_t pos, size_t n, size_t len,
    const std::source_location& where = std::source_location::current());

// insert, insert_container and delete of either handle: detached, the local edit (a value that
// holds a container is refused first); attached, the transaction form inside the document's
// transaction.
template <class H>
Result<void, QuomError> list_insert(const H& h, size_t pos, QuomValue value) {
  if (auto* local = h.inner.detached()) {
    QUOM_TRY(ensure_no_regular_container_value(value));
    return local_list_insert(*local, pos, std::move(value));
  }
  return run_in_txn(h.attached()->doc,
                    [&](Transaction& txn) { return h.insert_with_txn(txn, pos, value); });
}

template <class H>
Result<Handler, QuomError> list_insert_container(const H& h, size_t pos, const Handler& child) {
  if (auto* local = h.inner.detached()) {
    QUOM_TRY(ensure_no_detached_cycle(local, child));
    QUOM_TRY(local_list_insert(*local, pos, child));
    return child;
  }
  return run_in_txn(h.attached()->doc,
                    [&](Transaction& txn) { return h.insert_container_with_txn(txn, pos, child); });
}

template <class H>
Result<void, QuomError> list_delete(const H& h, size_t pos, size_t len) {
  if (auto* local = h.inner.detached()) return local_list_delete(*local, pos, len);
  return run_in_txn(h.attached()->doc,
                    [&](Transaction& txn) { return h.delete_with_txn(txn, pos, len); });
}

// insert_container_with_txn of either handle: `pos` at most the length, then the child created
// by `insert(txn, attached, pos, its container value)`, the kind's one insert op. `method` is the
// name a detached handle's MisuseDetachedContainer reports.
template <class H, class Insert>
Result<Handler, QuomError> list_insert_container_with_txn(const H& h, Transaction& txn, size_t pos,
                                                          const Handler& child, const char* method,
                                                          const Insert& insert) {
  const size_t l = h.len();
  if (pos > l) return err(list_out_of_bound(pos, l));
  const BasicHandler* a = h.attached();
  return insert_child_with_txn(txn, a, method, child, [&](const ContainerID& id) {
    return insert(txn, *a, pos, QuomValue(id));
  });
}

}  // namespace quom::handler
