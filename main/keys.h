// The key table and the modifier table of input synthesis: key names as agents send them, with the
// event system's virtual key codes (US layout) and modifier flag masks. Names are case-sensitive.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessavant::computer_use {

// The event system's modifier flags, one bit a modifier.
using EventFlags = uint64_t;

// The virtual key code of the key named `name`, or none when the table has no such name.
std::optional<uint16_t> key_code(std::string_view name);

// The flag mask the key named `name` contributes while held, or none when it is no modifier.
std::optional<EventFlags> modifier_mask(std::string_view name);

}  // namespace tessavant::computer_use
