// The escape of Office Open XML workbook strings, by which a cell's text holds characters that
// XML cannot: "_x" and four hexadecimal digits of a UTF-16 unit, then "_". The XLSX writer
// escapes a cell's text before the XLSX library writes it; the XLSX reader reads a cell's text
// back through the unescape.
//
//   xlsx_escaped("a\rb\x1b");        // "a_x000D_b_x001B_"
//   xlsx_escaped("_x0041_");         // "_x005F_x0041_": kept as typed, not read as "A"
//   xlsx_unescaped("_xD83D__xDE00_");  // "😀"
#pragma once

#include <string>
#include <string_view>

namespace tessavant::formats {

// `text` with every character XML cannot hold as text (U+0000 to U+001F but tab and line feed,
// the carriage return included, whose literal form reads back as a line feed; U+FFFE and U+FFFF)
// escaped, and the "_" of every escape-like sequence already in it as "_x005F_". A byte that is
// not UTF-8 becomes U+FFFD. The markup characters are left to the XML writer.
std::string xlsx_escaped(std::string_view text);

// `text` with each escape replaced by its character (a surrogate pair's two escapes by the one
// character; a lone surrogate by U+FFFD). Text without escapes comes back unchanged.
std::string xlsx_unescaped(std::string_view text);

}  // namespace tessavant::formats
