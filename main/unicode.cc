#include "main/unicode.h"

#include <unicode/ustring.h>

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

void append_lossy(std::string_view piece, std::u16string& units, std::string& out) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  units.resize(piece.size());  // one UTF-16 unit at most for each byte
  u_strFromUTF8WithSub(units.data(), static_cast<int32_t>(units.size()), &length, piece.data(),
                       static_cast<int32_t>(piece.size()), 0xFFFD, nullptr, &status);
  QUOM_CHECK(U_SUCCESS(status));
  const size_t start = out.size();
  out.resize(start + static_cast<size_t>(length) * 3);  // three bytes at most for each unit
  int32_t written = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data() + start, static_cast<int32_t>(out.size() - start), &written, units.data(),
              length, &status);
  QUOM_CHECK(U_SUCCESS(status));
  out.resize(start + static_cast<size_t>(written));
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::u16string units;
  size_t begin = 0;
  while (begin < bytes.size()) {
    size_t end = bytes.size();
    if (end - begin > kPiece) end = piece_end(bytes, begin + kPiece);
    append_lossy(bytes.substr(begin, end - begin), units, out);
    begin = end;
  }
  return out;
}

}  // namespace tessavant::computer_use
