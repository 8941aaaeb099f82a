// Quoting a text as a string literal, for messages and debug forms that show outside text.
#pragma once

#include <string>
#include <string_view>

namespace quom {

// `text` between double quotation marks, escaped as a string literal: \" \\ \n \r \t \0, other
// control characters (and DEL) as \u{..} in lower-case hexadecimal; everything else as is.
std::string quote_escaped(std::string_view text);

}  // namespace quom
