// TextChunk: a run of characters that one peer inserted consecutively, held as a slice of the
// document's append-only text store (never copied) with its lengths and the id of its first
// character.
//
//   TextChunk chunk(store.slice(0, 3), IdFull{1, 0, 0});   // "aé": 2 scalars, 3 bytes
//   chunk.utf8_offset_to_unicode(2);                          // {exact: false, index: 1}
//   TextChunk tail = chunk.split(1);                          // "a" and "é" (id counter 1)
//
// The character at offset k has peer id().peer, lamport id().lamport + k and counter
// id().counter + k. Offsets are Unicode scalar offsets unless a name says otherwise. Lengths are
// signed 32-bit; texts of 2^31 units or more are not supported.
//
// Pure-ASCII chunks (bytes == unicode_len) and chunks without surrogate pairs
// (utf16_len == unicode_len) answer every conversion without decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/panic.h"
#include "quom-common/id.h"
#include "quom-internal/arena/append_only_bytes.h"

namespace quom::richtext {

// Scalars and UTF-16 units of valid UTF-8 text, counted in one pass.
struct TextLens {
  int32_t unicode = 0;
  int32_t utf16 = 0;
};
TextLens count_text_lens(std::string_view text);

// An offset in one unit turned into a character index: exact when it lies on the boundary before
// that character, inexact when it lies inside it.
struct CharIndex {
  bool exact = true;
  size_t index = 0;

  friend bool operator==(const CharIndex&, const CharIndex&) = default;
};

class TextChunk {
 public:
  // A chunk over `bytes`, counting its lengths by decoding them once.
  // REQUIRES: `bytes` is valid UTF-8 (checked by RichtextStateChunk::try_new where it is not
  // known).
  TextChunk(ArenaByteSlice bytes, IdFull id);
  // A chunk over `bytes` if they are valid UTF-8, checked and counted in one pass; none if not.
  static std::optional<TextChunk> try_from_utf8(ArenaByteSlice bytes, IdFull id);
  // A chunk over `bytes` whose scalars are known: ASCII text (one byte a scalar) is not read.
  // REQUIRES: `bytes` is valid UTF-8 of `unicode_len` scalars.
  static TextChunk counted(ArenaByteSlice bytes, uint32_t unicode_len, IdFull id);

  const ArenaByteSlice& bytes() const { return bytes_; }
  std::string_view text() const { return bytes_.bytes(); }
  int32_t unicode_len() const { return unicode_len_; }
  int32_t utf16_len() const { return utf16_len_; }
  int32_t bytes_len() const { return static_cast<int32_t>(bytes_.size()); }
  const IdFull& id() const { return id_; }
  bool is_ascii() const { return bytes_len() == unicode_len_; }
  bool is_bmp() const { return utf16_len_ == unicode_len_; }

  // The character that byte `offset` starts or falls inside (see CharIndex); an offset equal to
  // the byte length is (exact, unicode_len), one beyond it (inexact, unicode_len).
  CharIndex utf8_offset_to_unicode(size_t offset) const;
  // The same over UTF-16 units: an offset between the two units of a surrogate pair is inexact.
  CharIndex utf16_offset_to_unicode(size_t offset) const;
  // Bytes and UTF-16 units of the first `chars` characters; more than unicode_len characters is a
  // broken invariant and stops the process.
  size_t unicode_to_utf8_offset(size_t chars) const;
  size_t unicode_to_utf16_offset(size_t chars) const;

  // Characters [start, end) as a chunk over the same store, with the id advanced by `start`.
  // REQUIRES: start < end <= unicode_len (stops the process otherwise).
  TextChunk _slice(size_t start, size_t end) const;
  // Keeps characters [0, at) and returns [at, unicode_len), its id advanced by `at`.
  // REQUIRES: at <= unicode_len.
  TextChunk split(size_t at);
  // Drops the first or last `chars` characters in place; the id follows the first kept one.
  // REQUIRES: chars <= unicode_len.
  void remove_prefix(size_t chars);
  void remove_suffix(size_t chars);

  // True when `next` continues this chunk: same store, its bytes start where these end, same
  // peer, and its lamport and counter follow this chunk's last character.
  bool can_merge_right(const TextChunk& next) const {
    return continues_with(next.bytes_, next.id_);
  }
  // The same for a chunk not made yet: `bytes` with its first character's id `first`.
  bool continues_with(const ArenaByteSlice& bytes, const IdFull& first) const {
    return bytes_.can_merge(bytes) && id_.peer == first.peer &&
           id_.lamport + static_cast<Lamport>(unicode_len_) == first.lamport &&
           id_.counter + unicode_len_ == first.counter;
  }
  // Appends `next`, or puts `left` in front, taking its id. REQUIRES: the pair continues each
  // other in the store (stops the process otherwise).
  void merge_right(const TextChunk& next) {
    append(next.bytes_, next.unicode_len_, next.utf16_len_);
  }
  // merge_right for a chunk not made yet: `bytes`, of `unicode_len` characters and `utf16_len`
  // UTF-16 units.
  void append(const ArenaByteSlice& bytes, int32_t unicode_len, int32_t utf16_len) {
    if (!bytes_.can_merge(bytes)) QUOM_PANIC("merged text chunks are not adjacent");
    bytes_.merge(bytes);
    unicode_len_ += unicode_len;
    utf16_len_ += utf16_len;
  }
  void merge_left(const TextChunk& left);

  // TextChunk { text: "ab", unicode_len: 2, utf16_len: 2, id: IdFull { ... } }
  friend std::string debug_string(const TextChunk& chunk);

 private:
  TextChunk(ArenaByteSlice bytes, int32_t unicode_len, int32_t utf16_len, IdFull id)
      : bytes_(std::move(bytes)), unicode_len_(unicode_len), utf16_len_(utf16_len), id_(id) {}
  // A chunk over bytes [from, to) of this one holding characters [start, ...).
  TextChunk sub_chunk(size_t byte_from, size_t byte_to, size_t start, size_t chars) const;

  ArenaByteSlice bytes_;
  int32_t unicode_len_ = 0;
  int32_t utf16_len_ = 0;
  IdFull id_;
};

// IdFull advanced by `k` characters.
inline IdFull advance_id(const IdFull& id, size_t k) {
  return {id.peer, id.lamport + static_cast<Lamport>(k), id.counter + static_cast<Counter>(k)};
}

}  // namespace quom::richtext
