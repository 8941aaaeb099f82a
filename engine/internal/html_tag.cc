#include "engine/internal/html_tag.h"

namespace tessavant::engine::html::internal {
namespace {

// The phases of the start-tag reader, one bit each in TagMarks.
enum Phase : uint8_t {
  kTagName = 1,
  kBetween = 2,    // before an attribute, "/" or ">"
  kAttrName = 4,   // inside an attribute name, after its first character
  kAfterName = 8,  // after an attribute name: "=" or the next attribute
  kAfterEquals = 16,
  kDoubleQuoted = 32,
  kSingleQuoted = 64,
  kUnquoted = 128,
};

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// One read of a start tag, phase by phase as the reader's loop goes.
class TagReader {
 public:
  TagReader(std::string_view text, Tag& tag, TagMarks* marks)
      : text_(text), tag_(tag), marks_(marks) {}

  TagRead read(size_t at) {
    tag_ = Tag{};
    tag_.start = at;
    i_ = at + 1;
    const size_t name_start = i_;
    while (i_ < text_.size() && !ends_name(i_)) {
      if (seen(kTagName)) return {TagOutcome::kNeverClosed, 0};
      step();
    }
    tag_.name = lower(text_.substr(name_start, i_ - name_start));
    for (;;) {
      if (skip_space(kBetween) || i_ == text_.size()) return {TagOutcome::kNeverClosed, 0};
      const char c = text_[i_];
      if (c == '/') {
        ++i_;
        if (i_ < text_.size() && text_[i_] == '>') {
          tag_.self_closing = true;
          return {TagOutcome::kRead, i_ + 1};
        }
        continue;
      }
      if (c == '>') return {TagOutcome::kRead, i_ + 1};
      const TagOutcome attribute = read_attribute();
      if (attribute != TagOutcome::kRead) return {attribute, 0};
    }
  }

 private:
  // Whether the read has reached a pair an earlier read went through (see TagMarks).
  bool seen(Phase phase) { return marks_ != nullptr && marks_->seen(i_, phase); }

  void step() {
    if (static_cast<unsigned char>(text_[i_]) < 0x80) {
      ++i_;
      return;
    }
    size_t length = 1;
    decode_at(text_, i_, length);
    i_ += length;
  }

  bool ends_name(size_t at) const {
    return text_[at] == '/' || text_[at] == '>' || white_space_at(text_, at) != 0;
  }

  // Skips white space in `phase`; true when the read reached a marked pair.
  bool skip_space(Phase phase) {
    for (;;) {
      if (i_ < text_.size() && seen(phase)) return true;
      const size_t n = i_ < text_.size() ? white_space_at(text_, i_) : 0;
      if (n == 0) return false;
      i_ += n;
    }
  }

  // At the first character of an attribute name, which is not white space, "/" or ">".
  TagOutcome read_attribute() {
    const size_t name_start = i_;
    if (text_[i_] == '=') {
      ++i_;  // an empty name would be lost: the "=" is the name
    } else {
      step();
      while (i_ < text_.size() && text_[i_] != '=' && !ends_name(i_)) {
        if (seen(kAttrName)) return TagOutcome::kNeverClosed;
        step();
      }
    }
    std::string name(text_.substr(name_start, i_ - name_start));
    std::string value;
    if (skip_space(kAfterName)) return TagOutcome::kNeverClosed;
    if (i_ < text_.size() && text_[i_] == '=') {
      ++i_;
      if (skip_space(kAfterEquals)) return TagOutcome::kNeverClosed;
      if (i_ < text_.size() && (text_[i_] == '"' || text_[i_] == '\'')) {
        const char quote = text_[i_++];
        const Phase phase = quote == '"' ? kDoubleQuoted : kSingleQuoted;
        const size_t value_start = i_;
        while (i_ < text_.size() && text_[i_] != quote) {
          if (seen(phase)) return TagOutcome::kNeverClosed;
          ++i_;  // quotes are ASCII: no character boundary to keep
        }
        if (i_ == text_.size()) return TagOutcome::kQuoteNeverClosed;
        value = text_.substr(value_start, i_ - value_start);
        ++i_;
      } else {
        const size_t value_start = i_;
        while (i_ < text_.size() && text_[i_] != '>' && white_space_at(text_, i_) == 0) {
          if (seen(kUnquoted)) return TagOutcome::kNeverClosed;
          step();
        }
        value = text_.substr(value_start, i_ - value_start);
      }
    }
    tag_.attributes.emplace_back(std::move(name), std::move(value));
    return TagOutcome::kRead;
  }

  std::string_view text_;
  Tag& tag_;
  TagMarks* marks_;
  size_t i_ = 0;
};

}  // namespace

char32_t decode_at(std::string_view text, size_t at, size_t& length) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  length = 1;
  if (lead < 0x80) return lead;
  size_t n = 0;
  char32_t c = 0;
  char32_t min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2, c = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3, c = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4, c = lead & 0x07, min = 0x10000;
  } else {
    return 0xFFFD;
  }
  if (text.size() - at < n) return 0xFFFD;
  for (size_t i = 1; i < n; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (byte(i) & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
  length = n;
  return c;
}

size_t multibyte_white_space_at(std::string_view text, size_t at) {
  size_t length = 1;
  const char32_t c = decode_at(text, at, length);
  return quom::is_white_space(c) ? length : 0;
}

bool starts_at(std::string_view text, size_t at, std::string_view s) {
  if (at > text.size() || text.size() - at < s.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (ascii_lower(text[at + i]) != ascii_lower(s[i])) return false;
  }
  return true;
}

size_t name_end(std::string_view text, size_t from) {
  size_t i = from;
  while (i < text.size() && text[i] != '/' && text[i] != '>' && white_space_at(text, i) == 0) {
    size_t length = 1;
    decode_at(text, i, length);
    i += length;
  }
  return i;
}

std::string lower(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

Markup markup_at(std::string_view text, size_t p) {
  if (text.size() - p < 2) return Markup::kText;
  switch (text[p + 1]) {
    case '!':
      if (text.substr(p + 2, 2) == "--") return Markup::kComment;
      return starts_at(text, p, "<![CDATA[") ? Markup::kCData : Markup::kDeclaration;
    case '?':
      return Markup::kDeclaration;
    case '/':
      return Markup::kEndTag;
    default:
      return is_ascii_letter(text[p + 1]) ? Markup::kStartTag : Markup::kText;
  }
}

TagRead read_tag(std::string_view text, size_t at, Tag& tag, TagMarks* marks) {
  return TagReader(text, tag, marks).read(at);
}

}  // namespace tessavant::engine::html::internal
