// Shared steps of the movable-list undo files (module-internal).
#pragma once

#include <cstddef>

#include "base/panic.h"
#include "quom-common/value.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/state/movable_list_state.h"
#include "quom-internal/undo/movable_list.h"

namespace quom::undo::movable_list {

// The movable-list state of `idx` in the locked document state. A state of another kind is a
// broken invariant of the caller.
inline const MovableListState& list_state_in(DocState& state, ContainerIdx idx) {
  const MovableListState* list = state.store.get_or_create_imm(idx).as<MovableListState>();
  if (list == nullptr) QUOM_PANIC("called `Option::unwrap()` on a `None` value");
  return *list;
}

inline Element capture_element(CompactIdLp id, const ::quom::movable_list::Element& e,
                               size_t index) {
  return Element{e.value, id, index, e.pos, e.value_id};
}

// A container value through the container table; any other value as it is.
inline QuomValue remap_value(const QuomValue& value, const ContainerRemap& containers) {
  if (const ContainerID* id = value.get_if<ContainerID>()) {
    return QuomValue(remap(*id, containers));
  }
  return value;
}

}  // namespace quom::undo::movable_list
