#include "engine/text_escape.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "engine/xml_chars.h"

namespace tessavant::engine::escape {
namespace {
namespace text_escape_local {

namespace xml_chars = xml::xml_chars;

constexpr std::string_view kReplacement = "\uFFFD";

// The reference or entity of an ASCII character that `rules` escapes; empty for one it copies.
// A character below U+0020 that is no white space is not asked for: it is forbidden.
std::string_view xml_reference(unsigned char b, const XmlRules& rules) {
  switch (b) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '\r':
      return "&#13;";
    case '"':
      return rules.quote ? "&quot;" : "";
    case '\'':
      return rules.apostrophe ? "&apos;" : "";
    case '\n':
      return rules.white_space ? "&#10;" : "";
    case '\t':
      return rules.white_space ? "&#9;" : "";
    default:
      return "";
  }
}

// Whether an HTML parser reports `c` as an error in its input stream.
bool html_forbidden(char32_t c) {
  if (c < 0x20) return c != '\t' && c != '\n' && c != '\f' && c != '\r';
  if (c >= 0x7F && c <= 0x9F) return true;
  return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

// Counts what an escape would append, for a writer that needs only its size.
struct Counted {
  size_t size = 0;
  void append(const char*, size_t n) { size += n; }
  void append(std::string_view s) { size += s.size(); }
};

// Writes an escape at a pointer into room measured beforehand.
struct Placed {
  char* at;
  void append(const char* s, size_t n) { at = std::copy(s, s + n, at); }
  void append(std::string_view s) { at = std::copy(s.begin(), s.end(), at); }
};

// The one pass of both escapes, into a string or a Counted. A character is copied (in runs)
// unless it is an ASCII one for which `reference` gives a replacement, or one that `forbidden`
// names, which goes to `put_forbidden`; a byte that is not UTF-8 becomes U+FFFD.
template <class Out, class Reference, class Forbidden, class PutForbidden>
void escape_text(Out& out, std::string_view text, Reference reference, Forbidden forbidden,
                 PutForbidden put_forbidden) {
  size_t copied = 0;
  size_t i = 0;
  auto flush = [&](size_t to) { out.append(text.data() + copied, to - copied); };
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x80) {
      const size_t at = i;
      const char32_t c = xml_chars::next_char(text, i);
      if (c == xml_chars::kInvalid) {
        flush(at);
        out.append(kReplacement);
        copied = i;
      } else if (forbidden(c)) {
        flush(at);
        put_forbidden(c);
        copied = i;
      }
      continue;
    }
    const bool plain =
        b >= 0x20 && b < 0x7F && b != '&' && b != '<' && b != '>' && b != '"' && b != '\'';
    if (plain) {
      ++i;
      continue;
    }
    const std::string_view replaced = reference(b);
    if (!replaced.empty()) {
      flush(i);
      out.append(replaced);
      copied = i + 1;
    } else if (forbidden(b)) {
      flush(i);
      put_forbidden(b);
      copied = i + 1;
    }
    ++i;
  }
  flush(text.size());
}

}  // namespace text_escape_local
}  // namespace

void append_xml(std::string& out, std::string_view text, const XmlRules& rules) {
  using namespace text_escape_local;
  escape_text(
      out, text, [&](unsigned char b) { return xml_reference(b, rules); }, xml_chars::is_control,
      [&](char32_t c) {
        if (rules.char_element) {
          fmt::format_to(std::back_inserter(out), "<char code=\"{:x}\"/>",
                         static_cast<uint32_t>(c));
        } else {
          out.append(kReplacement);
        }
      });
}

char* write_xml(char* out, std::string_view text, const XmlRules& rules) {
  using namespace text_escape_local;
  Placed placed{out};
  escape_text(
      placed, text, [&](unsigned char b) { return xml_reference(b, rules); }, xml_chars::is_control,
      [&](char32_t c) {
        if (rules.char_element) {
          placed.at = fmt::format_to(placed.at, "<char code=\"{:x}\"/>", static_cast<uint32_t>(c));
        } else {
          placed.append(kReplacement);
        }
      });
  return placed.at;
}

size_t xml_size(std::string_view text, const XmlRules& rules) {
  using namespace text_escape_local;
  Counted out;
  escape_text(
      out, text, [&](unsigned char b) { return xml_reference(b, rules); }, xml_chars::is_control,
      [&](char32_t c) {
        out.size += rules.char_element
                        ? fmt::formatted_size("<char code=\"{:x}\"/>", static_cast<uint32_t>(c))
                        : kReplacement.size();
      });
  return out.size;
}

std::string xml(std::string_view text, const XmlRules& rules) {
  std::string out;
  out.reserve(text.size());
  append_xml(out, text, rules);
  return out;
}

std::string xml_characters(std::string_view text) {
  using namespace text_escape_local;
  std::string out;
  out.reserve(text.size());
  escape_text(
      out, text, [](unsigned char) { return std::string_view(); }, xml_chars::is_control,
      [&](char32_t) { out.append(kReplacement); });
  return out;
}

void append_html(std::string& out, std::string_view text) {
  using namespace text_escape_local;
  // The references of the markup characters are XML's.
  escape_text(
      out, text, [](unsigned char b) { return xml_reference(b, kXmlText); }, html_forbidden,
      [&](char32_t) { out.append(kReplacement); });
}

std::string html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_html(out, text);
  return out;
}

}  // namespace tessavant::engine::escape
