// Character classes shared by the layout's builder and line breaker.
#pragma once

#include <unicode/umachine.h>

namespace tessavant::engine::text {

// Characters after which a line must end (line feed, carriage return, vertical tab, form feed,
// next line, line and paragraph separators). They are not drawn.
inline bool is_hard_break_char(UChar32 c) {
  return c == '\n' || c == '\r' || c == 0x0b || c == 0x0c || c == 0x85 || c == 0x2028 ||
         c == 0x2029;
}

// A tab is white space that moves the pen to the next stop; it is shaped and painted as nothing.
inline bool is_tab(UChar32 c) {
  return c == '\t';
}

// Default tab stops stand this far apart (points), from the line's start.
inline constexpr float kTabStops = 36;

}  // namespace tessavant::engine::text
