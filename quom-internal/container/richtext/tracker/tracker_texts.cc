#include "quom-internal/container/richtext/tracker/tracker_texts.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "base/panic.h"
#include "quom-internal/utils/utf8.h"

namespace quom::richtext {
namespace {

// The byte offset of code point `index` in a piece's bytes.
uint32_t byte_offset(std::string_view bytes, uint32_t index) {
  return static_cast<uint32_t>(unicode_to_byte_offset(bytes, index).value_or(bytes.size()));
}

[[noreturn]] void count_mismatch() {
  QUOM_PANIC("op unicode_len does not match its text");
}

}  // namespace

std::pair<uint32_t, uint32_t> TrackerTexts::push(const ArenaByteSlice& text, uint32_t unicode_len) {
  const uint32_t start = len_;
  if (uint64_t{start} + unicode_len > kMaxLen) {
    QUOM_PANIC("rich-text tracker text exceeds the u32 index space");
  }
  if (unicode_len == 0) return {start, start};
  const std::string_view bytes = text.bytes();
  if (bytes.size() != unicode_len && bytes.size() <= kPieceBytes) {
    // One piece: only the count to check, in a pass over the bytes rather than the characters.
    if (count_unicode_scalars(bytes) != unicode_len) count_mismatch();
    pieces_.push_back({start, text});
  } else if (bytes.size() != unicode_len) {
    // Cut into pieces of 256 to 259 bytes at character starts, counting the characters.
    uint32_t piece_start = 0;
    uint32_t piece_index = start;
    uint32_t chars = 0;
    uint32_t at = 0;
    const bool cut = bytes.size() > kPieceBytes;
    while (at < bytes.size()) {
      if (cut && at - piece_start >= kPieceBytes) {
        pieces_.push_back({piece_index, text.slice(piece_start, at)});
        piece_index = start + chars;
        piece_start = at;
      }
      at += static_cast<uint32_t>(utf8_char_len(static_cast<uint8_t>(bytes[at])));
      ++chars;
    }
    if (at != bytes.size() || chars != unicode_len) count_mismatch();
    pieces_.push_back({piece_index, text.slice(piece_start, at)});
  } else {
    pieces_.push_back({start, text});
  }
  len_ = start + unicode_len;
  return {start, len_};
}

boost::container::small_vector<ArenaByteSlice, 2> TrackerTexts::slices(uint32_t start,
                                                                       uint32_t end) const {
  if (end > len_) {
    QUOM_PANIC(std::to_string(start) + ".." + std::to_string(end) + " is out of " +
               std::to_string(len_));
  }
  boost::container::small_vector<ArenaByteSlice, 2> out;
  if (start >= end) return out;
  auto it = std::upper_bound(pieces_.begin(), pieces_.end(), start,
                             [](uint32_t s, const Piece& p) { return s < p.start; });
  for (--it; it != pieces_.end() && it->start < end; ++it) {
    const uint32_t piece_end = std::next(it) == pieces_.end() ? len_ : std::next(it)->start;
    const uint32_t from = std::max(start, it->start) - it->start;
    const uint32_t to = std::min(end, piece_end) - it->start;
    const std::string_view bytes = it->text.bytes();
    if (bytes.size() == piece_end - it->start) {
      out.push_back(it->text.slice(from, to));
    } else {
      const uint32_t b = byte_offset(bytes, from);
      out.push_back(it->text.slice(b, b + byte_offset(bytes.substr(b), to - from)));
    }
  }
  return out;
}

}  // namespace quom::richtext
