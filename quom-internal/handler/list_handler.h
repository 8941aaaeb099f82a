// The parts that the plain list and the movable list handles share (module-internal): the bound
// errors, the detached local edits and the reads.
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
#include "quom-internal/handler/handler.h"
#include "quom-internal/handler/value_or_handler.h"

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

}  // namespace quom::handler
