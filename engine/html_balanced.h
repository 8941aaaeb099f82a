// Element content made safe to write between an element's start and end tags. An element's inner
// HTML and the deck's head are free text that any editor may change, say by typing a lone "<" or
// deleting half of a comment; the strict reader must still find exactly that text again and the
// end tag where the writer put it.
//
//   html::balanced("div", "a</div>b");     // "ab": the end tag would close the element early
//   html::balanced("div", "x <a");         // "x &lt;a": a tag that never ends
//   html::balanced("style", "a</STYLE>");  // "a<\/STYLE>"
//   html::balanced("div", "<b>ok</b>");    // unchanged
#pragma once

#include <string>
#include <string_view>

namespace tessavant::engine::html {

// The content to write between the start tag and the end tag of element `name`: `content` itself
// when nothing in it can end the element early or swallow what follows, otherwise a repaired copy
// (a "<" that begins a tag that never ends becomes "&lt;", an early end tag of `name` is dropped,
// an unclosed comment, CDATA section, declaration or raw-text element is closed at the end, and
// start tags of `name` still open get their end tags). Placed in its element, the result scans
// back (Scanner::content) as exactly itself. Linear in the size of `content`; never fails.
// REQUIRES: `name` is lower case.
std::string balanced(std::string_view name, std::string_view content);

}  // namespace tessavant::engine::html
