// Registering the child containers that a stored op creates, so that the arena knows each one and
// its parent before anything asks for them.
#pragma once

#include "base/result.h"
#include "quom-common/error.h"
#include "quom-internal/arena/shared_arena.h"
#include "quom-internal/op/op.h"

namespace quom::parent {

// For each child container `op` creates (InnerContent::visit_created_children), registers it and
// links it to op's container. Registering the same op again changes nothing. Ops also come from
// received history, so a registration past the arena's container limit fails with
// DecodeDataCorruptionError (the children before it stay registered and linked). Takes the
// container tables' write lock once per registration and once per link, never with the string
// arena's lock.
Result<void, QuomError> register_container_and_parent_link(const SharedArena& arena, const Op& op);

}  // namespace quom::parent
