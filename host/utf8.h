// UTF-8 checks for the texts the host reads from outside: standard input lines, greetings, paths.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessavant::host {

// The offset of the first byte that does not begin a well-formed UTF-8 sequence (overlong forms,
// surrogates and code points above U+10FFFF are ill-formed), or none when `text` is valid.
std::optional<size_t> invalid_utf8_at(std::string_view text);

// `text` with every ill-formed subsequence replaced by U+FFFD, for display.
std::string lossy_utf8(std::string_view text);

// `text` without leading and trailing Unicode White_Space characters.
// REQUIRES: `text` is valid UTF-8.
std::string_view trim_white_space(std::string_view text);

}  // namespace tessavant::host
