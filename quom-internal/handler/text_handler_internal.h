// Helpers shared by the text handle's source files (module-internal).
#pragma once

#include <cstdint>
#include <optional>
#include <source_location>

#include "quom-common/error.h"
#include "quom-internal/container/richtext/pos_type.h"
#include "quom-internal/container/richtext/richtext_state.h"

namespace quom::handler::text_internal {

// OutOfBound {pos, len} with "Position: " and the caller's file and line as its info.
QuomError out_of_bound(uint64_t pos, uint64_t len,
                       const std::source_location& where = std::source_location::current());
// MisuseDetachedContainer {"inner_state"}.
QuomError misuse_detached();
// `v` as a rope position or length, which are 32-bit. Stops the process above that.
uint32_t to_u32(uint64_t v);
// `index` of `from` converted to `to` on a rope; none past the end. REQUIRES: neither unit is
// Entity, from != to.
std::optional<uint64_t> convert_on_rope(const richtext::RichtextState& rope, uint64_t index,
                                        richtext::PosType from, richtext::PosType to);
// validate_text_boundary on a rope already held: the boundary error of `unit` when `pos` (at most
// the length) falls inside a character in Bytes or Utf16.
Result<void, QuomError> validate_boundary_on_rope(const richtext::RichtextState& rope, uint64_t pos,
                                                  richtext::PosType unit);

}  // namespace quom::handler::text_internal
