#include "engine/html_scanner.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "base/white_space.h"
#include "engine/internal/html_tag.h"

namespace tessavant::engine::html {
namespace {

constexpr std::array<std::string_view, 13> kVoidNames = {
    "area",  "base", "br",   "col",    "embed", "hr", "img",
    "input", "link", "meta", "source", "track", "wbr"};
constexpr std::array<std::string_view, 9> kRawTextNames = {
    "iframe", "noembed", "noframes", "noscript", "script", "style", "textarea", "title", "xmp"};

}  // namespace

bool is_void(std::string_view name) {
  return std::find(kVoidNames.begin(), kVoidNames.end(), name) != kVoidNames.end();
}

bool is_raw_text(std::string_view name) {
  return std::find(kRawTextNames.begin(), kRawTextNames.end(), name) != kRawTextNames.end();
}

size_t line_of(std::span<const size_t> line_starts, size_t at) {
  return static_cast<size_t>(std::upper_bound(line_starts.begin(), line_starts.end(), at) -
                             line_starts.begin());
}

source::Error error_at(std::span<const size_t> line_starts, size_t at, std::string_view message) {
  return source::Error::invalid(fmt::format("line {}: {}", line_of(line_starts, at), message));
}

Scanner::Scanner(std::string_view source) : text(source) {
  line_starts.push_back(0);
  for (size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1)) {
    line_starts.push_back(i + 1);
  }
}

source::Error Scanner::error(size_t at, std::string_view message) const {
  return error_at(line_starts, at, message);
}

void Scanner::take(bool (*test)(char32_t)) {
  while (pos < text.size()) {
    size_t length = 1;
    if (!test(internal::decode_at(text, pos, length))) return;
    pos += length;
  }
}

quom::Result<void, source::Error> Scanner::space() {
  take(quom::is_white_space);
  if (text.substr(pos).starts_with("<!--")) {
    return quom::err(error(pos, "a comment here is not kept; put it inside an element"));
  }
  return {};
}

bool Scanner::at_tag() const {
  return pos + 1 < text.size() && text[pos] == '<' && internal::is_ascii_letter(text[pos + 1]);
}

bool Scanner::starts(std::string_view s) const {
  return internal::starts_at(text, pos, s);
}

quom::Result<Tag, source::Error> Scanner::tag() {
  Tag tag;
  const internal::TagRead read = internal::read_tag(text, pos, tag, nullptr);
  switch (read.outcome) {
    case internal::TagOutcome::kRead:
      pos = read.end;
      return tag;
    case internal::TagOutcome::kNeverClosed:
      return quom::err(error(tag.start, fmt::format("<{}> is never closed", tag.name)));
    case internal::TagOutcome::kQuoteNeverClosed:
      break;
  }
  return quom::err(error(tag.start, fmt::format("an attribute of <{}> is never closed", tag.name)));
}

quom::Result<Tag, source::Error> Scanner::open(std::string_view name,
                                               std::initializer_list<std::string_view> allowed) {
  if (!at_tag()) return quom::err(error(pos, fmt::format("expected <{}>", name)));
  Tag tag = QUOM_TRY(this->tag());
  if (tag.name != name) {
    return quom::err(error(tag.start, fmt::format("expected <{}>, not <{}>", name, tag.name)));
  }
  for (const auto& [attribute, value] : tag.attributes) {
    if (std::find(allowed.begin(), allowed.end(), internal::lower(attribute)) == allowed.end()) {
      return quom::err(error(
          tag.start,
          fmt::format("<{}> takes no {} attribute; style slides in <head>", tag.name, attribute)));
    }
  }
  return tag;
}

quom::Result<void, source::Error> Scanner::close(std::string_view name) {
  const size_t at = pos;
  if (!starts("</") || !internal::starts_at(text, pos + 2, name)) {
    return quom::err(error(at, fmt::format("expected </{}>", name)));
  }
  pos += 2 + name.size();
  return past(">", at, fmt::format("</{}", name));
}

quom::Result<void, source::Error> Scanner::past(std::string_view needle, size_t at,
                                                std::string_view what) {
  const size_t found = text.find(needle, pos);
  if (found == std::string_view::npos) {
    return quom::err(error(at, fmt::format("{} is never closed", what)));
  }
  pos = found + needle.size();
  return {};
}

quom::Result<Range, source::Error> Scanner::content(std::string_view name, size_t start) {
  if (is_raw_text(name)) {
    const size_t begin = pos;
    const size_t end = QUOM_TRY(raw_end(name, start));
    return Range{begin, end};
  }
  const size_t begin = pos;
  size_t depth = 1;
  for (;;) {
    const size_t p = text.find('<', pos);
    if (p == std::string_view::npos) {
      return quom::err(error(start, fmt::format("<{}> is never closed", name)));
    }
    switch (internal::markup_at(text, p)) {
      case internal::Markup::kComment:
        pos = p + 4;
        QUOM_TRY(past("-->", p, "a comment"));
        break;
      case internal::Markup::kCData:
        pos = p + 9;
        QUOM_TRY(past("]]>", p, "a CDATA section"));
        break;
      case internal::Markup::kDeclaration:
        pos = p + 2;
        QUOM_TRY(past(">", p, "a declaration"));
        break;
      case internal::Markup::kEndTag: {
        const size_t name_end = internal::name_end(text, p + 2);
        const std::string_view end_name = text.substr(p + 2, name_end - p - 2);
        const size_t gt = text.find('>', name_end);
        if (gt == std::string_view::npos) {
          return quom::err(
              error(p, fmt::format("</{} is never closed", internal::lower(end_name))));
        }
        pos = gt + 1;
        if (end_name.size() == name.size() && internal::starts_at(end_name, 0, name)) {
          if (depth == 1) return Range{begin, p};
          --depth;
        }
        break;
      }
      case internal::Markup::kStartTag: {
        pos = p;
        const Tag tag = QUOM_TRY(this->tag());
        if (tag.self_closing || is_void(tag.name)) break;
        if (is_raw_text(tag.name)) {
          QUOM_TRY(raw_end(tag.name, tag.start));
        } else if (tag.name == name) {
          ++depth;
        }
        break;
      }
      case internal::Markup::kText:
        pos = p + 1;
        break;
    }
  }
}

quom::Result<size_t, source::Error> Scanner::raw_end(std::string_view name, size_t start) {
  for (size_t e = text.find("</", pos);; e = text.find("</", e + 2)) {
    if (e == std::string_view::npos) {
      return quom::err(error(start, fmt::format("<{}> is never closed", name)));
    }
    if (!internal::starts_at(text, e + 2, name)) continue;
    const size_t after = e + 2 + name.size();
    if (after == text.size() || text[after] == '/' || text[after] == '>' ||
        internal::white_space_at(text, after) != 0) {
      pos = after;
      QUOM_TRY(past(">", e, fmt::format("</{}", name)));
      return e;
    }
  }
}

}  // namespace tessavant::engine::html
