// Standard base64 (alphabet A-Z a-z 0-9 + /, "=" padding required), as the export request's "pdf"
// carries a deck's PDF and the view request's reply its PNG.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "host/error.h"

namespace tessavant::host {

// The bytes of `text`. Fails with "invalid symbol {byte}, offset {offset}" (the byte in decimal),
// "invalid input length" (not a multiple of four), "invalid padding", or
// "invalid last symbol {byte}, offset {offset}" when the last symbol carries bits beyond the data.
quom::Result<std::string, HostError> decode_base64(std::string_view text);

// The text of `bytes`, padded with "=" to a multiple of four symbols.
std::string encode_base64(std::string_view bytes);

}  // namespace tessavant::host
