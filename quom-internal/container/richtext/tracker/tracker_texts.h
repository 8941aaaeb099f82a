// TrackerTexts: the texts of the inserts a rich-text diff gives its tracker, so that a span's
// content is a plain range of code point indexes.
//
//   TrackerTexts texts;
//   auto [start, end] = texts.push(slice, 5);     // "hello": indexes start..end
//   for (const ArenaByteSlice& s : texts.slices(start + 1, end)) { ... }   // "ello"
//
// Texts are kept as slices of the arena's append-only text buffer, in pieces of about 256 bytes,
// so that turning a code point offset into a byte offset walks at most one piece. Indexes stay
// below the chunk markers: at most 0xFFFFFFFB code points are held.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "quom-internal/arena/append_only_bytes.h"

namespace quom::richtext {

class TrackerTexts {
 public:
  static constexpr uint32_t kMaxLen = 0xFFFFFFFB;
  static constexpr uint32_t kPieceBytes = 256;

  struct Piece {
    uint32_t start;  // index of the piece's first code point
    ArenaByteSlice text;
  };

  // Stores a text of `unicode_len` code points and returns its index range. Stops the process
  // with "rich-text tracker text exceeds the u32 index space" when the indexes would reach the
  // chunk markers, and with "op unicode_len does not match its text" when the count is wrong.
  std::pair<uint32_t, uint32_t> push(const ArenaByteSlice& text, uint32_t unicode_len);

  // The stored text of the code points [start, end), piece by piece; nothing for an empty range.
  // Stops the process with "<start>..<end> is out of <len>" when end passes len().
  boost::container::small_vector<ArenaByteSlice, 2> slices(uint32_t start, uint32_t end) const;

  uint32_t len() const { return len_; }
  const std::vector<Piece>& pieces() const { return pieces_; }

 private:
  std::vector<Piece> pieces_;
  uint32_t len_ = 0;
};

}  // namespace quom::richtext
