// The character pass of the flow reconcile: the whole-text diff's reports gathered into compacted
// edits; not part of the engine's interface (the reconcile's tests read it).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace tessavant::engine::xml::internal {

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
// is slid over equal text into its neighbour where that joins the two. No time limit.
std::vector<TextEdit> text_edits(std::span<const char32_t> old_text,
                                 std::span<const char32_t> new_text);

}  // namespace tessavant::engine::xml::internal
