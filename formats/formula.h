// Office formulas as the workbook stores them: the one stored form of a formula read from an XLSX
// or ODS file, and the test of whether the formula program is known to evaluate it.
//
//   formula::excel("of:=SUM([.A1:.B4])");        // "=SUM(A1:B4)"
//   formula::excel("SUM(A1:A3)");                // "=SUM(A1:A3)"
//   read::supported_formula("=round(B2, 2)");    // true
//   read::supported_formula("=VLOOKUP(A1,B1:C9,2)");  // false
//
// Nothing here evaluates or parses Office syntax: the formula program does that.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessavant::formats {

namespace formula {

// The stored form of an imported formula, always beginning with one "=": the leading "=" and an
// "of:=" prefix removed, OpenDocument bracketed references ("[$Data.C2]", "[.A1:.B4]") written as
// A1 references ("Data!C2", "A1:B4"), and ";" outside string literals written as ",".
std::string excel(std::string_view formula);

// The index just past the quoted run that opens at `open` (an apostrophe or a double quote in
// `text`): a doubled quote character continues the run, and an unterminated run ends with the
// text. Text is a string or string view of any character type.
template <class Text>
size_t quoted_end(const Text& text, size_t open) {
  const auto quote = text[open];
  size_t i = open + 1;
  while (i < text.size()) {
    if (text[i] != quote) {
      ++i;
    } else if (i + 1 < text.size() && text[i + 1] == quote) {
      i += 2;
    } else {
      return i + 1;
    }
  }
  return i;
}

}  // namespace formula

namespace read {

// Whether a stored Office formula (with its leading "=") calls only the functions the formula
// program evaluates (ABS, AND, AVERAGE, CONCAT, COUNT, COUNTA, COUNTIF, DATE, FALSE, IF, LEN,
// MAX, MIN, MOD, NOT, OR, POWER, ROUND, SQRT, SUM, TODAY, TRUE in any case), holds no error
// literal, structured reference or array constant, and forms every range from two cell addresses.
// Text inside quotes (string literals, quoted sheet names) is not judged.
bool supported_formula(std::string_view source);

}  // namespace read

}  // namespace tessavant::formats
