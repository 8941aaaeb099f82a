// The X keysym of each key of the key table, for the X11 event system, which types keys by keysym.
#pragma once

#include <cstdint>
#include <optional>

namespace tessavant::computer_use {

// The keysym of the key whose virtual key code is `code`; none for "fn", which has no keysym on an
// X keymap, and for codes outside the key table.
std::optional<uint32_t> x11_keysym(uint16_t code);

}  // namespace tessavant::computer_use
