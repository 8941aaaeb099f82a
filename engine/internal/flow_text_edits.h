// The character pass of the flow reconcile (the whole-text diff's reports gathered into compacted
// edits) and the code point count the reconcile's formatting edits step by; not part of the
// engine's interface (the reconcile's tests read it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "engine/internal/reconcile_diff.h"

namespace tessavant::engine::xml::internal {

// The number of code points of UTF-8 `s`.
inline uint64_t code_points(std::string_view s) {
  uint64_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Old [at, at + old_len) becomes new [new_start, new_start + new_len): a deletion (new_len 0),
// an insertion (old_len 0) or a replacement.
struct TextEdit {
  size_t at = 0;
  size_t old_len = 0;
  size_t new_start = 0;
  size_t new_len = 0;
  friend bool operator==(const TextEdit&, const TextEdit&) = default;
};

// The edits that turn `old_text` into `new_text`, in text order, none touching the next: a
// deletion directly followed by an insertion is one replacement, and a lone deletion or insertion
// is slid over equal text into its neighbour where that joins the two. The diff's search does at
// most `max_work` units of work (quom::diff::DiffBudget); past that, each stretch it had not
// reached is one replacement.
std::vector<TextEdit> text_edits(std::span<const char32_t> old_text,
                                 std::span<const char32_t> new_text,
                                 uint64_t max_work = engine::internal::kReconcileDiffWork);

}  // namespace tessavant::engine::xml::internal
