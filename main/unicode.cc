#include "main/unicode.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>

#include "base/panic.h"

namespace tessavant::computer_use {
namespace {

// ICU takes 32-bit lengths, and a line has no length bound: long texts go through in pieces.
constexpr size_t kPiece = size_t{1} << 20;

bool is_trail_byte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Where a piece that should end near `end` may end without splitting one of the units that
// replacement counts: before a byte that is no trail byte (a unit never continues over one), or
// after four trail bytes in a row, which no unit spans.
size_t piece_end(std::string_view bytes, size_t end) {
  for (size_t cut = end; cut + 3 >= end && cut > 0; --cut) {
    if (!is_trail_byte(bytes[cut])) return cut;
  }
  return end;
}

// Appends the UTF-16 form of `piece`, at most kPiece bytes, to `units`.
void append_utf16(std::string_view piece, std::u16string& units) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  const size_t start = units.size();
  units.resize(start + piece.size());  // one UTF-16 unit at most for each byte
  u_strFromUTF8WithSub(units.data() + start, static_cast<int32_t>(piece.size()), &length,
                       piece.data(), static_cast<int32_t>(piece.size()), 0xFFFD, nullptr, &status);
  QUOM_CHECK(U_SUCCESS(status));
  units.resize(start + static_cast<size_t>(length));
}

void append_lossy(std::string_view piece, std::u16string& units, std::string& out) {
  units.clear();
  append_utf16(piece, units);
  const size_t start = out.size();
  out.resize(start + units.size() * 3);  // three bytes at most for each unit
  int32_t written = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8(out.data() + start, static_cast<int32_t>(out.size() - start), &written, units.data(),
              static_cast<int32_t>(units.size()), &status);
  QUOM_CHECK(U_SUCCESS(status));
  out.resize(start + static_cast<size_t>(written));
}

// Calls `f` with consecutive pieces of `bytes`, each at most kPiece long and cut where piece_end
// allows.
template <class F>
void for_each_piece(std::string_view bytes, F f) {
  size_t begin = 0;
  while (begin < bytes.size()) {
    size_t end = bytes.size();
    if (end - begin > kPiece) end = piece_end(bytes, begin + kPiece);
    f(bytes.substr(begin, end - begin));
    begin = end;
  }
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::u16string units;
  for_each_piece(bytes, [&](std::string_view piece) { append_lossy(piece, units, out); });
  return out;
}

// Grapheme clusters and UTF-16 -------------------------------------------------------------------

std::u16string utf16_units(std::string_view text) {
  std::u16string units;
  for_each_piece(text, [&](std::string_view piece) { append_utf16(piece, units); });
  return units;
}

void for_each_grapheme_cluster(std::string_view text,
                               const std::function<void(std::string_view cluster)>& each) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> clusters(
      ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status), &ubrk_close);
  QUOM_CHECK(U_SUCCESS(status));
  UText utf8 = UTEXT_INITIALIZER;
  // ICU counts in 32 bits, so the text is broken a piece at a time. Every boundary inside a piece
  // is a true one, but the piece's last cluster may go on in the next: the next piece starts there.
  size_t begin = 0;
  while (begin < text.size()) {
    const bool last_piece = text.size() - begin <= kPiece;
    const size_t end = last_piece ? text.size() : piece_end(text, begin + kPiece);
    const std::string_view piece = text.substr(begin, end - begin);
    utext_openUTF8(&utf8, piece.data(), static_cast<int64_t>(piece.size()), &status);
    ubrk_setUText(clusters.get(), &utf8, &status);
    QUOM_CHECK(U_SUCCESS(status));
    int32_t start = ubrk_first(clusters.get());
    for (int32_t next = ubrk_next(clusters.get()); next != UBRK_DONE;
         next = ubrk_next(clusters.get())) {
      // Held back unless it is the piece's only cluster, which then comes in pieces.
      if (!last_piece && static_cast<size_t>(next) == piece.size() && start > 0) break;
      each(piece.substr(static_cast<size_t>(start), static_cast<size_t>(next - start)));
      start = next;
    }
    begin += static_cast<size_t>(start);
  }
  utext_close(&utf8);
}

// Trimming ------------------------------------------------------------------------------------

// White space is found one code point at a time through a window of at most four bytes,
// so that texts of any length go through ICU's 32-bit offsets.

namespace {

constexpr int32_t kLongestUnit = 4;

bool white_space(UChar32 c) {
  return c >= 0 && u_isUWhiteSpace(c);
}

}  // namespace

std::string trim_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  size_t begin = 0;
  while (begin < text.size()) {
    const auto window = static_cast<int32_t>(std::min<size_t>(kLongestUnit, text.size() - begin));
    int32_t next = 0;
    UChar32 c;
    U8_NEXT(bytes + begin, next, window, c);
    if (!white_space(c)) break;
    begin += static_cast<size_t>(next);
  }
  size_t end = text.size();
  while (end > begin) {
    const auto window = static_cast<int32_t>(std::min<size_t>(kLongestUnit, end - begin));
    int32_t previous = window;
    UChar32 c;
    U8_PREV(bytes + end - window, 0, previous, c);
    if (!white_space(c)) break;
    end -= static_cast<size_t>(window - previous);
  }
  return std::string(text.substr(begin, end - begin));
}

}  // namespace tessavant::computer_use
