// A workbook cell position and its text form, the column letters and the 1-based row: "B12" is
// row 11, column 1. Addresses order by row, then column, so every ordered collection of cells is
// in row-major order.
//
//   std::optional<sheet::Address> a = sheet::Address::parse("$b$12");   // {11, 1}
//   sheet::to_string(*a);                                             // "B12"
//   sheet::Address::column_name(702);                                 // "AAA"
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessavant::engine::sheet {

struct Address {
  // The grid: "A1" to "XFD1048576".
  static constexpr uint32_t kColumns = 16384;
  static constexpr uint32_t kRows = 1048576;

  uint32_t row = 0;     // zero-based: row 1 of the text form is 0
  uint32_t column = 0;  // zero-based: column A is 0

  // The address `text` writes, inside the grid; none otherwise. Every "$" is dropped wherever it
  // stands, the letters are read in either case, and the row is digits with an optional leading
  // "+": "a1", "$A$1" and "A+1" all give {0, 0}; " A1", "A1.0" and "A0" give none.
  static std::optional<Address> parse(std::string_view text);

  // The upper-case letters of a zero-based column: 0 "A", 25 "Z", 26 "AA", 16383 "XFD".
  static std::string column_name(uint32_t column);

  friend auto operator<=>(const Address&, const Address&) = default;
};

// The text form: the column's letters, then row + 1 in decimal. Addresses outside the grid are
// written the same way (and do not parse back).
std::string to_string(const Address& address);

// The most bytes the text form of any address takes: 7 letters and 10 digits.
inline constexpr size_t kMaxAddressText = 17;
// Writes the text form of `address` at `out` and returns the end, for a writer that names many
// cells without a string each. REQUIRES: `out` has room for kMaxAddressText bytes.
char* to_chars(const Address& address, char* out);
// The bytes of the text form, counted without writing it.
size_t text_size(const Address& address);

}  // namespace tessavant::engine::sheet
