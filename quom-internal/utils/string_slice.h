// StringSlice: the text of a text-delta item, either a slice of a document's string arena (shared,
// never copied) or an owned text with a reserved capacity. Lengths and positions count Unicode
// scalar values, never bytes. These are the element operations the delta rope needs: length,
// split, sub-slice, merging with a neighbour and inserting in place.
//
//   StringSlice text(arena.alloc_str_with_slice("añ€😀").slice);
//   text.len_unicode();                // 4
//   StringSlice tail = text.split(1);  // text: "a", tail: "ñ€😀"
//   tail.merge_left(text);             // "añ€😀" again, the same arena range
//
// Positions past the end, invalid UTF-8 and merging slices that are not adjacent in one buffer
// are broken invariants: they stop the process.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "quom-internal/arena/append_only_bytes.h"

namespace quom {

class StringSlice {
 public:
  // Room an empty owned text reserves.
  static constexpr size_t kDefaultCapacity = 32;

  // An owned empty text reserving kDefaultCapacity bytes.
  StringSlice();
  // The text of an arena slice. Stops the process unless its bytes are valid UTF-8.
  explicit StringSlice(ArenaByteSlice bytes);
  // An owned text reserving room for max(capacity, its length) bytes. Stops the process unless
  // `text` is valid UTF-8.
  static StringSlice owned(std::string text, size_t capacity = 0);

  // Copying shares an arena slice's buffer; an owned copy holds its bytes and no spare room.
  StringSlice(const StringSlice& other);
  StringSlice& operator=(const StringSlice& other);
  StringSlice(StringSlice&&) noexcept = default;
  StringSlice& operator=(StringSlice&&) noexcept = default;

  bool is_arena() const { return std::holds_alternative<ArenaByteSlice>(repr_); }
  // The arena slice, or nullptr for an owned text.
  const ArenaByteSlice* arena_slice() const { return std::get_if<ArenaByteSlice>(&repr_); }
  std::string_view bytes() const;
  // The reserved room of an owned text in bytes; an arena slice's byte length.
  size_t capacity() const;

  // Number of Unicode scalar values; O(bytes).
  size_t len_unicode() const;

  // Keeps scalars [0, pos) and returns the rest: over the same buffer for an arena slice, as a new
  // owned text of exactly its size otherwise. Stops the process when pos > len_unicode().
  StringSlice split(size_t pos);

  // Scalars [from, to): over the same buffer for an arena slice, an owned copy otherwise. Stops
  // the process when a position is past the end or from > to.
  StringSlice sub_slice(size_t from, size_t to) const;
  // As sub_slice, for a caller that knows the text's length in scalars: a text of one byte per
  // scalar is cut without walking it.
  StringSlice sub_slice(size_t from, size_t to, size_t len_unicode) const;

  // Puts `left`, the slice just before this one, in front. Two arena slices must share the buffer
  // and be adjacent (else the process stops); two owned texts are joined; a mixed pair changes
  // nothing.
  void merge_left(const StringSlice& left);

  // Appends `right`, the slice just after this one: two arena slices adjacent in one buffer, or
  // two owned texts. Any other pair stops the process.
  void merge_right(const StringSlice& right);

  // Inserts `elem` at scalar `pos` when this is an owned text whose reserved room holds both; its
  // capacity never grows for this. Returns none when accepted, `elem` back when refused. Stops
  // the process when pos > len_unicode().
  std::optional<StringSlice> try_insert(size_t pos, StringSlice elem);

  friend bool operator==(const StringSlice& a, const StringSlice& b) {
    return a.bytes() == b.bytes();
  }

 private:
  struct Owned {
    std::string text;
    size_t capacity;  // reserved room, at least text.size()
  };

  using Repr = std::variant<ArenaByteSlice, Owned>;

  explicit StringSlice(Owned owned);
  // A slice cut at scalar boundaries out of one already checked: it is valid UTF-8 too.
  struct CutOfValid {};
  StringSlice(ArenaByteSlice bytes, CutOfValid) : repr_(std::move(bytes)) {}
  // Bytes [from, to), both at scalar boundaries.
  StringSlice cut(size_t from, size_t to) const;
  static StringSlice exact_copy(std::string_view text);
  static Repr copy_repr(const Repr& repr);
  static void grow_to_hold(Owned& owned, size_t size);
  size_t byte_offset(size_t pos) const;

  Repr repr_;
};

// `StringSlice { bytes: "añ" }`: the text quoted and escaped as a string literal.
std::string debug_string(const StringSlice& slice);
std::ostream& operator<<(std::ostream& out, const StringSlice& slice);

}  // namespace quom
