// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace tessavant::computer_use {

std::string base64_encode(quom::BytesView bytes);

// Strict: only the 64 symbols, padded with "=" to a multiple of 4 characters; none for anything
// else (white space and line breaks included).
std::optional<quom::Bytes> base64_decode(std::string_view text);

}  // namespace tessavant::computer_use
