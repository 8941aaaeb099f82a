// Counting UTF-8 text while checking it, so that text from outside is read once.
#pragma once

#include <cstddef>
#include <optional>

#include "base/bytes.h"

namespace quom {

struct Utf8Counts {
  size_t chars = 0;  // Unicode scalar values
  size_t utf16 = 0;  // UTF-16 code units
};

// The counts of `bytes`, taken in the same pass that checks them as is_valid_utf8 does; none when
// they are not valid UTF-8.
std::optional<Utf8Counts> count_valid_utf8(BytesView bytes);

}  // namespace quom
