// TextDeltaValue: the inserted text of one item of a user-facing text diff (TextDiff), a
// StringSlice with its length in Unicode scalar values counted once, so that the delta rope's
// caches and cuts never rescan the bytes.
//
//   TextDeltaValue v(StringSlice(arena.alloc_str_with_slice("héllo").slice));
//   v.length();                        // 5
//   TextDeltaValue tail = v.slice(1, 5);
//
// Slices of the document's text store join when the second starts where the first ends; owned
// texts join, and take another text inside, when the first's reserved room holds both. The empty
// value (a pure deletion) is an owned empty text.
#pragma once

#include <cstddef>
#include <ostream>
#include <utility>

#include "quom-internal/utils/string_slice.h"

namespace quom {

class TextDeltaValue {
 public:
  TextDeltaValue() = default;
  explicit TextDeltaValue(StringSlice text) : text_(std::move(text)), len_(text_.len_unicode()) {}
  // `len` must be the Unicode length of `text` (callers that know it skip the count).
  TextDeltaValue(StringSlice text, size_t len) : text_(std::move(text)), len_(len) {}

  const StringSlice& text() const { return text_; }

  // ---- DeltaValue ------------------------------------------------------------------------------
  size_t length() const { return len_; }
  static TextDeltaValue empty_value() { return {}; }
  bool can_join(const TextDeltaValue& next) const {
    const ArenaByteSlice* a = text_.arena_slice();
    const ArenaByteSlice* b = next.text_.arena_slice();
    if (a != nullptr || b != nullptr) return a != nullptr && b != nullptr && a->can_merge(*b);
    return text_.capacity() >= text_.bytes().size() + next.text_.bytes().size();
  }
  void join(const TextDeltaValue& next) {
    text_.merge_right(next.text_);
    len_ += next.len_;
  }
  TextDeltaValue slice(size_t from, size_t to) const {
    return {text_.sub_slice(from, to, len_), to - from};
  }
  bool can_insert(size_t at, const TextDeltaValue& other) const {
    return !text_.is_arena() && at <= len_ &&
           text_.capacity() >= text_.bytes().size() + other.text_.bytes().size();
  }
  void insert(size_t at, const TextDeltaValue& other);

  friend bool operator==(const TextDeltaValue& a, const TextDeltaValue& b) {
    return a.text_ == b.text_;
  }
  friend std::ostream& operator<<(std::ostream& os, const TextDeltaValue& v) {
    return os << v.text_;
  }

 private:
  StringSlice text_;
  size_t len_ = 0;
};

}  // namespace quom
