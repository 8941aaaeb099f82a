// The cursor over a deck's HTML source on which the strict deck reader and the balancing of
// element content stand. It reads start tags with their attributes, skips comments, CDATA
// sections, declarations, raw-text and void elements as a browser would, finds where an element's
// content ends, and reports every problem as "line N: message" for the agent that edited the text.
// It knows nothing of slides: which tags come where is its callers' business.
//
//   html::Scanner s("<div id=a>x<br>y</div>");
//   html::Tag div = QUOM_TRY(s.open("div", {"id"}));     // name "div", attributes {("id", "a")}
//   html::Range inner = QUOM_TRY(s.content(div.name, div.start));  // "x<br>y"; pos at the end
//
// Every operation reads the text once from left to right (`content` re-reads nested tags); a
// failure computes one line number by binary search. No copy of the text is made.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "engine/source.h"

namespace tessavant::engine::html {

// A start tag as read.
struct Tag {
  std::string name;  // ASCII letters folded to lower case
  // In source order, names as written and values as written between their quotes (character
  // references are not decoded); duplicates are kept.
  std::vector<std::pair<std::string, std::string>> attributes;
  size_t start = 0;           // byte position of the tag's "<"
  bool self_closing = false;  // ended with "/>"

  friend bool operator==(const Tag&, const Tag&) = default;
};

// A byte range [start, end) of the scanned text.
struct Range {
  size_t start = 0;
  size_t end = 0;

  friend bool operator==(const Range&, const Range&) = default;
};

// The element classes of the lower-case tag names. Void elements have no content and no end tag;
// raw-text elements hold plain text up to their matching end tag, with no tags read inside.
bool is_void(std::string_view name);
bool is_raw_text(std::string_view name);

// The 1-based line of byte position `at`: the number of entries of `line_starts` (increasing, the
// first 0) not greater than `at`. Only "\n" ends a line.
size_t line_of(std::span<const size_t> line_starts, size_t at);

// The error "line {}: {}" with the line of `at` and `message`.
source::Error error_at(std::span<const size_t> line_starts, size_t at, std::string_view message);

// Every failure is source::Error::Invalid "line {}: {}". After a failure `pos` is unspecified and
// the caller abandons the scan.
struct Scanner {
  // 0, then the position after every "\n" of the text.
  std::vector<size_t> line_starts;
  // Borrowed: must outlive the scanner. UTF-8; a byte that is not part of a valid character counts
  // as one character that is not white space.
  std::string_view text;
  // The current byte position, at a character boundary.
  size_t pos = 0;

  explicit Scanner(std::string_view text);

  size_t line(size_t at) const { return line_of(line_starts, at); }
  source::Error error(size_t at, std::string_view message) const;

  // Moves `pos` over the characters that pass `test` (such as quom::is_white_space).
  void take(bool (*test)(char32_t));
  // Moves over white space, then refuses a comment ("<!--"), which would not be kept there.
  quom::Result<void, source::Error> space();
  // Whether the text at `pos` is "<" followed by an ASCII letter.
  bool at_tag() const;
  // Whether the text at `pos` begins with `s`, ASCII letters compared without case.
  bool starts(std::string_view s) const;
  std::string_view rest() const { return text.substr(pos); }

  // Reads the start tag at `pos` and moves past it.
  // REQUIRES: the text at `pos` is "<".
  quom::Result<Tag, source::Error> tag();
  // Reads the start tag `name` that must come next; every attribute name, folded to lower case,
  // must be one of `allowed`.
  quom::Result<Tag, source::Error> open(std::string_view name,
                                        std::initializer_list<std::string_view> allowed);
  // Reads the end tag `name` (letters compared without case) that must come next, up to its ">".
  quom::Result<void, source::Error> close(std::string_view name);
  // Moves `pos` just after the next occurrence of `needle` (bytes compared exactly); none fails
  // with "{what} is never closed" on the line of `at`.
  quom::Result<void, source::Error> past(std::string_view needle, size_t at, std::string_view what);
  // With `pos` just after the start tag of element `name` (lower case) that began at `start`:
  // moves past the element's end tag and gives the range of its content. Only end tags of `name`
  // itself close elements of `name`; comments, CDATA, declarations, void and raw-text elements are
  // skipped.
  quom::Result<Range, source::Error> content(std::string_view name, size_t start);
  // As `content`, for a raw-text element: gives the position where its content ends.
  quom::Result<size_t, source::Error> raw_end(std::string_view name, size_t start);
};

}  // namespace tessavant::engine::html
