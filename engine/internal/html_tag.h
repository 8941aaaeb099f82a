// The byte-level reading shared by the HTML scanner and the balancing of element content; not
// part of the engine's interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/white_space.h"
#include "engine/html_scanner.h"

namespace tessavant::engine::html::internal {

inline bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The code point of the UTF-8 sequence at `at` and its byte length; a byte that does not begin a
// valid sequence is a character of its own, U+FFFD.
// REQUIRES: at < text.size().
char32_t decode_at(std::string_view text, size_t at, size_t& length);

// The byte length of the multi-byte white-space character at `at`, 0 when there is none.
size_t multibyte_white_space_at(std::string_view text, size_t at);

// The byte length of the white-space character at `at`; 0 when the character there is not white
// space or `at` is the end.
inline size_t white_space_at(std::string_view text, size_t at) {
  if (at >= text.size()) return 0;
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return quom::is_white_space(lead) ? 1 : 0;
  return multibyte_white_space_at(text, at);
}

// Whether the text at `at` begins with `s`, ASCII letters compared without case.
bool starts_at(std::string_view text, size_t at, std::string_view s);

// The end of a tag name that begins at `from`: the first white space, "/" or ">", or the end.
size_t name_end(std::string_view text, size_t from);

// `name` with ASCII letters folded to lower case.
std::string lower(std::string_view name);

// What a "<" begins, for the readers of element content.
enum class Markup : uint8_t {
  kText,         // a "<" followed by anything else, or by nothing
  kComment,      // "<!--"
  kCData,        // "<![CDATA[", letters compared without case
  kDeclaration,  // any other "<!", or "<?"
  kEndTag,       // "</"
  kStartTag,     // "<" and an ASCII letter
};

// What the "<" at `p` begins.
Markup markup_at(std::string_view text, size_t p);

// What the reading of one start tag passed through: a bit per (position, phase of the reader).
// The reader's path from a (position, phase) pair depends on nothing else, so a read that reaches a
// pair an earlier read passed through ends as that read did. Balancing continues after a tag that
// cannot be read, inside the very text that read went through; with the marks, each pair is gone
// through at most once and a run of unreadable tags costs linear time, not quadratic.
class TagMarks {
 public:
  explicit TagMarks(size_t text_size) : marks_(text_size, 0) {}
  // Marks the pair; whether it was marked before.
  bool seen(size_t at, uint8_t phase) {
    const bool was = (marks_[at] & phase) != 0;
    marks_[at] |= phase;
    return was;
  }

 private:
  std::vector<uint8_t> marks_;
};

enum class TagOutcome : uint8_t {
  kRead,
  kNeverClosed,       // the text ends inside the tag
  kQuoteNeverClosed,  // a quoted value has no closing quote
};

struct TagRead {
  TagOutcome outcome = TagOutcome::kRead;
  size_t end = 0;  // with kRead, just after the tag's ">"
};

// Reads the start tag whose "<" is at `at` into `tag`. With `marks`, a read that reaches a pair an
// earlier read went through ends as kNeverClosed, which is right only where every earlier read
// with the same marks failed or ended before `at`.
TagRead read_tag(std::string_view text, size_t at, Tag& tag, TagMarks* marks);

}  // namespace tessavant::engine::html::internal
