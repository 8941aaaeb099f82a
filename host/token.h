// The office token: the secret a client must present in its greeting.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "host/error.h"

namespace tessavant::host {

// Draws two 128-bit numbers from the secure random source, each from two 64-bit draws (low half
// first), and writes them as token_text does.
quom::Result<std::string, HostError> draw_token();

// The 64 lower-case hexadecimal digits of the numbers a then b, each zero-padded to 32 digits, from
// the draws in order: a's low half, a's high half, b's low half, b's high half.
std::string token_text(const std::array<uint64_t, 4>& draws);

// Whether `presented` has exactly the bytes of `token`. The time taken depends on the lengths only.
bool token_matches(std::string_view presented, std::string_view token);

}  // namespace tessavant::host
