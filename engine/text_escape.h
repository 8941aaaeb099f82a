// The text escapes of every writer of XML and HTML, the native sources' and the exports' alike:
// one for XML 1.0 (element content and attribute values, with the few choices in which the
// native forms differ) and one for HTML. Neither ever writes a character its target cannot hold:
// a byte that is not UTF-8 and a character the target forbids become U+FFFD, or, where a native
// form says so, its own element.
//
//   std::string out;
//   escape::append_xml(out, "a<b\x1b", escape::kXmlText);       // "a&lt;b\uFFFD"
//   escape::xml("x\ty", escape::kXmlAttribute);                 // "x&#9;y"
//   escape::html("\"1 < 2\"");                                  // "&quot;1 &lt; 2&quot;"
//
// Cost: one pass over the text; runs that need nothing are copied whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessavant::engine::escape {

// How the XML escape writes the characters that need care. "&", "<" and ">" are always
// "&amp;", "&lt;" and "&gt;" (so "]]>" never stands in content), a carriage return "&#13;" (a
// literal one reads back as a line feed). A character XML 1.0 forbids (U+0000 to U+0008, U+000B,
// U+000C, U+000E to U+001F, U+FFFE, U+FFFF) is U+FFFD unless `char_element` says otherwise, as
// is each byte that begins no valid UTF-8 sequence (a lone surrogate's included).
struct XmlRules {
  bool quote = false;       // '"' as "&quot;"
  bool apostrophe = false;  // "'" as "&apos;"
  // Line feed and tab as "&#10;" and "&#9;": in an attribute value their literal forms read
  // back as spaces.
  bool white_space = false;
  // A forbidden character as the text source's element <char code="{lower-case hex}"/>.
  bool char_element = false;
};

// Element content and double-quoted attribute values of the Office and OpenDocument exports and
// of what the importers write for the native reader.
inline constexpr XmlRules kXmlText{.quote = true};
inline constexpr XmlRules kXmlAttribute{.quote = true, .white_space = true};

// Appends `text` escaped by `rules`.
void append_xml(std::string& out, std::string_view text, const XmlRules& rules);
// Writes what append_xml appends at `out` and returns the end of what it wrote, for a writer
// that fills a buffer measured beforehand. REQUIRES: `out` has room for xml_size(text, rules).
char* write_xml(char* out, std::string_view text, const XmlRules& rules);
// The size of what append_xml appends, without writing it.
size_t xml_size(std::string_view text, const XmlRules& rules);
std::string xml(std::string_view text, const XmlRules& rules);

// `text` with each forbidden character and each byte that is not UTF-8 as U+FFFD and nothing
// else changed, for a writer that escapes the markup characters itself.
std::string xml_characters(std::string_view text);

// HTML text and double-quoted attribute values: "&", "<", ">" and '"' as "&amp;", "&lt;", "&gt;"
// and "&quot;", a carriage return as "&#13;", and U+FFFD for what HTML reads as an error in its
// input: a control character other than tab, line feed, form feed and carriage return
// (U+007F to U+009F included), a noncharacter (U+FDD0 to U+FDEF, and the last two code points of
// every plane), a byte that is not UTF-8.
void append_html(std::string& out, std::string_view text);
std::string html(std::string_view text);

}  // namespace tessavant::engine::escape
