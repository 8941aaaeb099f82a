#include "quom-internal/container/richtext/text_chunk.h"

#include <utility>

#include <fmt/format.h>

#include "base/panic.h"
#include "base/utf8.h"
#include "quom-common/text_helpers.h"

namespace quom::richtext {
namespace {

bool is_continuation(char c) {
  return (static_cast<uint8_t>(c) & 0xC0) == 0x80;
}

size_t char_len(char lead) {
  const auto b = static_cast<uint8_t>(lead);
  return b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
}

// UTF-16 units of the character that `lead` starts.
size_t utf16_units(char lead) {
  return static_cast<uint8_t>(lead) >= 0xF0 ? 2 : 1;
}

// The start of the character that ends at byte `at` of valid UTF-8 text. REQUIRES: at > 0.
size_t char_start_before(std::string_view s, size_t at) {
  do {
    --at;
  } while (is_continuation(s[at]));
  return at;
}

// Bytes and UTF-16 units of `chars` characters of valid UTF-8 text: the first ones, read
// forwards, or the last ones, read backwards from the end. Offsets and cuts near a chunk's end are
// found from there, so that typing or deleting at the end of a long pasted run reads only the
// characters near it.
struct Span {
  size_t bytes = 0;
  int32_t utf16 = 0;
};

Span head_of(std::string_view s, size_t chars) {
  Span span;
  for (size_t i = 0; i < chars; ++i) {
    span.utf16 += static_cast<int32_t>(utf16_units(s[span.bytes]));
    span.bytes += char_len(s[span.bytes]);
  }
  return span;
}

Span tail_of(std::string_view s, size_t chars) {
  size_t p = s.size();
  Span span;
  for (size_t i = 0; i < chars; ++i) {
    p = char_start_before(s, p);
    span.utf16 += static_cast<int32_t>(utf16_units(s[p]));
  }
  span.bytes = s.size() - p;
  return span;
}

}  // namespace

TextLens count_text_lens(std::string_view text) {
  TextLens lens;
  for (const char c : text) {
    if (is_continuation(c)) continue;
    ++lens.unicode;
    lens.utf16 += static_cast<int32_t>(utf16_units(c));
  }
  return lens;
}

std::optional<TextChunk> TextChunk::try_from_utf8(ArenaByteSlice bytes, IdFull id) {
  const std::optional<Utf8Counts> counts = count_valid_utf8(as_bytes(bytes.bytes()));
  if (!counts) return std::nullopt;
  return TextChunk(std::move(bytes), static_cast<int32_t>(counts->chars),
                   static_cast<int32_t>(counts->utf16), id);
}

TextChunk TextChunk::counted(ArenaByteSlice bytes, uint32_t unicode_len, IdFull id) {
  if (bytes.size() == unicode_len) {
    const auto len = static_cast<int32_t>(unicode_len);
    return TextChunk(std::move(bytes), len, len, id);
  }
  return TextChunk(std::move(bytes), id);
}

TextChunk::TextChunk(ArenaByteSlice bytes, IdFull id) : bytes_(std::move(bytes)), id_(id) {
  const TextLens lens = count_text_lens(bytes_.bytes());
  unicode_len_ = lens.unicode;
  utf16_len_ = lens.utf16;
}

CharIndex TextChunk::utf8_offset_to_unicode(size_t offset) const {
  if (is_ascii()) return {true, offset};
  if (offset == 0) return {true, 0};
  const std::string_view s = text();
  if (offset == s.size()) return {true, static_cast<size_t>(unicode_len_)};
  if (offset < s.size() && offset > s.size() / 2) {  // nearer the end: read from there
    size_t at = s.size();
    size_t i = static_cast<size_t>(unicode_len_);
    while (at > offset) {
      at = char_start_before(s, at);
      --i;
    }
    return {at == offset, i};
  }
  size_t p = 0;
  for (size_t i = 0; p < s.size(); ++i) {
    if (offset == p) return {true, i};
    const size_t next = p + char_len(s[p]);
    if (offset < next) return {false, i};
    p = next;
  }
  return {offset == s.size(), static_cast<size_t>(unicode_len_)};
}

CharIndex TextChunk::utf16_offset_to_unicode(size_t offset) const {
  if (is_bmp()) return {true, offset};
  if (offset == 0) return {true, 0};
  const std::string_view s = text();
  const auto total = static_cast<size_t>(utf16_len_);
  if (offset == total) return {true, static_cast<size_t>(unicode_len_)};
  if (offset < total && offset > total / 2) {  // nearer the end: read from there
    size_t at = s.size();
    size_t units = total;
    size_t i = static_cast<size_t>(unicode_len_);
    while (units > offset) {
      at = char_start_before(s, at);
      units -= utf16_units(s[at]);
      --i;
    }
    return {units == offset, i};
  }
  size_t units = 0;
  size_t i = 0;
  for (size_t p = 0; p < s.size(); p += char_len(s[p]), ++i) {
    if (offset == units) return {true, i};
    const size_t next = units + utf16_units(s[p]);
    if (offset < next) return {false, i};
    units = next;
  }
  return {offset == units, i};
}

size_t TextChunk::unicode_to_utf8_offset(size_t chars) const {
  if (chars > static_cast<size_t>(unicode_len_)) {
    QUOM_PANIC("character offset beyond the text chunk");
  }
  if (is_ascii()) return chars;
  const size_t after = static_cast<size_t>(unicode_len_) - chars;
  if (after < chars) return bytes_.size() - tail_of(text(), after).bytes;
  return head_of(text(), chars).bytes;
}

size_t TextChunk::unicode_to_utf16_offset(size_t chars) const {
  if (chars > static_cast<size_t>(unicode_len_)) {
    QUOM_PANIC("character offset beyond the text chunk");
  }
  if (is_bmp()) return chars;
  const size_t after = static_cast<size_t>(unicode_len_) - chars;
  if (after < chars) return static_cast<size_t>(utf16_len_) - tail_of(text(), after).utf16;
  return static_cast<size_t>(head_of(text(), chars).utf16);
}

TextChunk TextChunk::sub_chunk(size_t byte_from, size_t byte_to, size_t start, size_t chars) const {
  ArenaByteSlice bytes =
      bytes_.slice(static_cast<uint32_t>(byte_from), static_cast<uint32_t>(byte_to));
  const int32_t utf16 =
      is_bmp() ? static_cast<int32_t>(chars) : count_text_lens(bytes.bytes()).utf16;
  return TextChunk(std::move(bytes), static_cast<int32_t>(chars), utf16, advance_id(id_, start));
}

TextChunk TextChunk::_slice(size_t start, size_t end) const {
  if (start >= end) QUOM_PANIC("assertion failed: range.start < range.end");
  if (end > static_cast<size_t>(unicode_len_)) QUOM_PANIC("text chunk slice beyond its end");
  if (start == 0 && end == static_cast<size_t>(unicode_len_)) return *this;
  size_t from = start;
  size_t to = end;
  if (!is_ascii()) {
    const std::string_view s = text();
    const size_t after = static_cast<size_t>(unicode_len_) - end;
    if (after < start) {  // nearer the end: read from there
      to = s.size() - tail_of(s, after).bytes;
      from = to - tail_of(s.substr(0, to), end - start).bytes;
    } else {
      from = head_of(s, start).bytes;
      to = from + head_of(s.substr(from), end - start).bytes;
    }
  }
  return sub_chunk(from, to, start, end - start);
}

TextChunk TextChunk::split(size_t at) {
  const size_t byte_at = unicode_to_utf8_offset(at);
  const size_t chars = static_cast<size_t>(unicode_len_) - at;
  TextChunk right = sub_chunk(byte_at, bytes_.size(), at, chars);
  bytes_.narrow(0, static_cast<uint32_t>(byte_at));
  unicode_len_ = static_cast<int32_t>(at);
  utf16_len_ -= right.utf16_len_;
  return right;
}

void TextChunk::remove_prefix(size_t chars) {
  if (chars > static_cast<size_t>(unicode_len_)) {
    QUOM_PANIC("character offset beyond the text chunk");
  }
  const Span removed =
      is_ascii() ? Span{chars, static_cast<int32_t>(chars)} : head_of(text(), chars);
  bytes_.narrow(static_cast<uint32_t>(removed.bytes), bytes_.size());
  unicode_len_ -= static_cast<int32_t>(chars);
  utf16_len_ -= removed.utf16;
  id_ = advance_id(id_, chars);
}

void TextChunk::remove_suffix(size_t chars) {
  if (chars > static_cast<size_t>(unicode_len_)) {
    QUOM_PANIC("character offset beyond the text chunk");
  }
  const Span removed =
      is_ascii() ? Span{chars, static_cast<int32_t>(chars)} : tail_of(text(), chars);
  bytes_.narrow(0, static_cast<uint32_t>(bytes_.size() - removed.bytes));
  unicode_len_ -= static_cast<int32_t>(chars);
  utf16_len_ -= removed.utf16;
}

void TextChunk::merge_left(const TextChunk& left) {
  if (!left.bytes_.can_merge(bytes_)) QUOM_PANIC("merged text chunks are not adjacent");
  ArenaByteSlice joined = left.bytes_;
  joined.merge(bytes_);
  bytes_ = std::move(joined);
  unicode_len_ += left.unicode_len_;
  utf16_len_ += left.utf16_len_;
  id_ = left.id_;
}

std::string debug_string(const TextChunk& chunk) {
  return fmt::format("TextChunk {{ text: {}, unicode_len: {}, utf16_len: {}, id: {} }}",
                     quote_escaped(chunk.text()), chunk.unicode_len_, chunk.utf16_len_,
                     debug_string(chunk.id_));
}

}  // namespace quom::richtext
