#include "engine/deck_html.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <system_error>
#include <tuple>

#include "engine/geometry.h"
#include "engine/html_balanced.h"
#include "engine/internal/html_tag.h"
#include "engine/roots.h"
#include "engine/text_escape.h"
#include "engine/xml_chars.h"

namespace tessavant::engine::html {
namespace {

using deck::Declarations;

// `s` without the white space at its ends.
std::string_view trimmed(std::string_view s) {
  while (size_t n = internal::white_space_at(s, 0)) s.remove_prefix(n);
  size_t keep = 0;  // just after the last character that is not white space
  for (size_t at = 0; at < s.size();) {
    if (size_t n = internal::white_space_at(s, at)) {
      at += n;
      continue;
    }
    size_t length = 1;
    internal::decode_at(s, at, length);
    at += length;
    keep = at;
  }
  return s.substr(0, keep);
}

// The shortest decimal that reads back as `v`, in plain notation: "80", "10.13", "-0".
void append_number(std::string& out, float v) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed);
  if (ec != std::errc()) return;  // no float needs more room
  out.append(buffer, end);
}

void append_pixels(Declarations& out, std::string_view name, float v) {
  std::string value;
  append_number(value, geometry::round_hundredths(v));
  value += "px";
  out.emplace_back(std::string(name), std::move(value));
}

// The original's escaping in the double-quoted "original" attribute: XML's, the apostrophe
// included, with line feeds and tabs as they are (the scanner keeps them in attribute values).
void append_original(std::string& out, std::string_view value) {
  static constexpr escape::XmlRules kOriginal{.quote = true, .apostrophe = true};
  escape::append_xml(out, value, kOriginal);
}

// The character of the reference between "&" and ";": one of the five predefined entities or a
// decimal or hexadecimal character reference to a Unicode scalar value other than U+0000.
std::optional<char32_t> original_reference(std::string_view name) {
  if (name == "amp") return U'&';
  if (name == "lt") return U'<';
  if (name == "gt") return U'>';
  if (name == "apos") return U'\'';
  if (name == "quot") return U'"';
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  int base = 10;
  std::string_view digits = name.substr(1);
  if (digits[0] == 'x') {
    base = 16;
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  uint32_t code = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code, base);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(code);
}

// `value` with its references decoded; as written when one of them does not decode.
std::string decoded_original(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '&') {
      out += value[i];
      continue;
    }
    const size_t semicolon = value.find(';', i + 1);
    if (semicolon == std::string_view::npos) return std::string(value);
    const std::optional<char32_t> c = original_reference(value.substr(i + 1, semicolon - i - 1));
    if (!c) return std::string(value);
    xml::xml_chars::append_utf8(out, *c);
    i = semicolon;
  }
  return out;
}

// The text between a start tag and its end tag: the content made safe for the element, then the
// end tag; nothing for a void element.
void append_element(std::string& out, const deck::Element& element) {
  out += '<';
  out += element.tag;
  out += attributes(element.id, element.attributes, element.frame);
  out += '>';
  if (is_void(element.tag)) return;
  out += balanced(element.tag, element.text.to_string());
  out += "</";
  out += element.tag;
  out += '>';
}

// A position or size of an inline style: "px" once at the end removed, white space trimmed, a
// finite 32-bit float with an optional sign, decimal digits with an optional point and an
// optional exponent.
std::optional<float> pixels(std::string_view value) {
  if (value.size() >= 2 && value.ends_with("px")) value.remove_suffix(2);
  value = trimmed(value);
  bool negative = false;
  if (!value.empty() && (value[0] == '+' || value[0] == '-')) {
    negative = value[0] == '-';
    value.remove_prefix(1);
  }
  // from_chars reads "inf", "nan" and hexadecimal forms too; none of them is a pixel number.
  if (value.empty() || !(value[0] == '.' || (value[0] >= '0' && value[0] <= '9'))) {
    return std::nullopt;
  }
  const char* first = value.data();
  const char* last = first + value.size();
  float number = 0;
  auto [end, ec] = std::from_chars(first, last, number, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Too small for a float reads as the nearest float (zero or a subnormal); too large counts
    // not at all.
    double wide = 0;
    const auto read = std::from_chars(first, last, wide, std::chars_format::general);
    if (read.ec != std::errc() || !(std::fabs(wide) < 1.0)) return std::nullopt;
    end = read.ptr;
    ec = std::errc();
    number = static_cast<float>(wide);
  }
  if (ec != std::errc()) return std::nullopt;
  if (end != last) return std::nullopt;
  if (!std::isfinite(number)) return std::nullopt;
  return negative ? -number : number;
}

bool is_position(std::string_view name) {
  return name == "left" || name == "top" || name == "width" || name == "height";
}

// The value of the last declaration named `name` as a pixel number.
std::optional<float> last_pixels(const Declarations& declarations, std::string_view name) {
  for (auto it = declarations.rbegin(); it != declarations.rend(); ++it) {
    if (it->first == name) return pixels(it->second);
  }
  return std::nullopt;
}

using IdSet = std::set<std::string, std::less<>>;

}  // namespace

std::string quoted(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  const bool has_double = value.find('"') != std::string_view::npos;
  if (!has_double) {
    out += '"';
    out += value;
    out += '"';
  } else if (value.find('\'') == std::string_view::npos) {
    out += '\'';
    out += value;
    out += '\'';
  } else {
    out += '"';
    for (char c : value) {
      if (c == '"') {
        out += "&quot;";
      } else {
        out += c;
      }
    }
    out += '"';
  }
  return out;
}

std::string attributes(std::string_view id, const deck::Attributes& attributes,
                       const std::optional<deck::Frame>& frame) {
  std::string out = " id=";
  out += quoted(id);
  for (const auto& [name, value] : attributes) {
    if (name == "style") continue;
    out += ' ';
    out += name;
    if (value.empty()) continue;
    out += '=';
    out += quoted(value);
  }
  Declarations style;
  if (frame) {
    append_pixels(style, "left", frame->left);
    append_pixels(style, "top", frame->top);
    append_pixels(style, "width", frame->right - frame->left);
    append_pixels(style, "height", frame->bottom - frame->top);
  }
  if (auto stored = attributes.find("style"); stored != attributes.end()) {
    for (auto& declaration : deck::declarations(stored->second)) {
      style.push_back(std::move(declaration));
    }
  }
  if (!style.empty()) {
    out += " style=";
    out += quoted(deck::style_of(style));
  }
  return out;
}

std::string section(const deck::Slide& slide) {
  std::string out = "<section";
  out += attributes(slide.id, slide.attributes, std::nullopt);
  out += ">\n";
  for (const deck::Element& element : slide.elements) {
    append_element(out, element);
    out += '\n';
  }
  out += "</section>";
  return out;
}

std::string document(std::optional<std::string_view> original, std::string_view head,
                     std::span<const std::string> sections) {
  const std::string safe_head = balanced("head", head);
  size_t size = 64 + safe_head.size() + (original ? original->size() * 2 : 0);
  for (const std::string& s : sections) size += s.size() + 1;
  std::string out;
  out.reserve(size);
  out += "<!doctype html>\n<html";
  if (original) {
    out += " original=\"";
    append_original(out, *original);
    out += '"';
  }
  out += ">\n<head>\n";
  if (!safe_head.empty()) {
    out += safe_head;
    out += '\n';
  }
  out += "</head>\n<body>\n";
  for (const std::string& s : sections) {
    out += s;
    out += '\n';
  }
  out += "</body>\n</html>";
  return out;
}

std::string of(const quom::QuomDoc& doc, std::optional<std::string_view> original) {
  const std::vector<deck::Slide> slides =
      deck::read(quom::api::QuomMovableList(*doc.try_get_movable_list("slides")));
  std::vector<std::string> sections;
  sections.reserve(slides.size());
  for (const deck::Slide& slide : slides) sections.push_back(section(slide));
  return document(original, root_text(doc, "head").to_string(), sections);
}

quom::Result<std::pair<std::optional<std::string>, deck::Attributes>, source::Error> split_id(
    std::span<const size_t> line_starts, const Tag& tag) {
  const bool foreign = tag.name == "svg" || tag.name == "math";
  std::optional<std::string> id;
  deck::Attributes out;
  for (const auto& [written, value] : tag.attributes) {
    std::string name = foreign ? written : internal::lower(written);
    if (name == "id") {
      if (id) continue;
      if (!source::is_valid_id(value)) {
        return quom::err(
            error_at(line_starts, tag.start,
                     "id must start with a letter and contain letters, digits, -, _ or ."));
      }
      id = value;
    } else {
      out.emplace(std::move(name), value);
    }
  }
  return std::pair{std::move(id), std::move(out)};
}

std::optional<deck::Frame> frame_of(deck::Attributes& attributes) {
  const auto style = attributes.find("style");
  if (style == attributes.end()) return std::nullopt;
  Declarations declarations = deck::declarations(style->second);
  if (declarations.empty()) return std::nullopt;
  const std::optional<float> left = last_pixels(declarations, "left");
  const std::optional<float> top = last_pixels(declarations, "top");
  const std::optional<float> width = last_pixels(declarations, "width");
  const std::optional<float> height = last_pixels(declarations, "height");
  if (!left || !top || !width || !height) return std::nullopt;
  const float x = geometry::round_hundredths(*left);
  const float y = geometry::round_hundredths(*top);
  const deck::Frame frame{x, y, x + geometry::round_hundredths(std::max(*width, 0.0f)),
                          y + geometry::round_hundredths(std::max(*height, 0.0f))};
  // Finite positions may still sum beyond every float; the deck stores no such frame.
  if (!std::isfinite(frame.right) || !std::isfinite(frame.bottom)) return std::nullopt;
  std::erase_if(declarations, [](const auto& d) { return is_position(d.first); });
  if (declarations.empty()) {
    attributes.erase(style);
  } else {
    style->second = deck::style_of(declarations);
  }
  return frame;
}

quom::Result<Source, source::Error> parse(std::string_view text) {
  Scanner s(text);
  Source source;
  // As the loader of native files refuses such a text, so the reader does.
  if (const size_t bad = xml::xml_chars::first_invalid_utf8(text); bad != std::string_view::npos) {
    return quom::err(s.error(bad, "the text is not UTF-8"));
  }

  QUOM_TRY(s.space());
  if (s.starts("<!doctype")) {
    const size_t at = s.pos;
    s.pos += 9;
    QUOM_TRY(s.past(">", at, "<!doctype"));
    QUOM_TRY(s.space());
  }

  const Tag html = QUOM_TRY(s.open("html", {"original"}));
  for (const auto& [name, value] : html.attributes) {
    if (internal::lower(name) == "original") {
      source.original = decoded_original(value);
      break;
    }
  }

  QUOM_TRY(s.space());
  QUOM_TRY(s.open("head", {}));
  const Range head = QUOM_TRY(s.content("head", s.pos));
  source.head = std::string(trimmed(text.substr(head.start, head.end - head.start)));

  QUOM_TRY(s.space());
  QUOM_TRY(s.open("body", {}));

  IdSet slide_ids;
  IdSet element_ids;
  for (;;) {
    QUOM_TRY(s.space());
    if (s.starts("</body")) {
      QUOM_TRY(s.close("body"));
      QUOM_TRY(s.space());
      QUOM_TRY(s.close("html"));
      QUOM_TRY(s.space());
      if (s.pos < text.size()) return quom::err(s.error(s.pos, "nothing follows </html>"));
      break;
    }
    if (!s.at_tag()) {
      return quom::err(s.error(s.pos, "text directly inside <body> belongs on a slide"));
    }
    const Tag tag = QUOM_TRY(s.tag());
    if (tag.name != "section" || tag.self_closing) {
      return quom::err(s.error(
          tag.start, fmt::format("the body holds a <section> per slide, not <{}>", tag.name)));
    }
    SourceSlide slide;
    slide.start = tag.start;
    std::tie(slide.id, slide.attributes) = QUOM_TRY(split_id(s.line_starts, tag));
    if (slide.id && !slide_ids.insert(*slide.id).second) {
      return quom::err(s.error(tag.start, fmt::format("id {} appears twice", *slide.id)));
    }

    element_ids.clear();
    for (;;) {
      QUOM_TRY(s.space());
      if (s.starts("</section")) break;
      if (!s.at_tag()) {
        return quom::err(s.error(s.pos, "text directly inside <section> belongs in an element"));
      }
      const Tag element_tag = QUOM_TRY(s.tag());
      SourceElement element;
      if (!element_tag.self_closing && !is_void(element_tag.name)) {
        const Range inner = QUOM_TRY(s.content(element_tag.name, element_tag.start));
        element.html = std::string(text.substr(inner.start, inner.end - inner.start));
      }
      std::tie(element.id, element.attributes) = QUOM_TRY(split_id(s.line_starts, element_tag));
      if (element.id && !element_ids.insert(*element.id).second) {
        return quom::err(
            s.error(element_tag.start, fmt::format("id {} appears twice", *element.id)));
      }
      element.frame = frame_of(element.attributes);
      element.tag = element_tag.name;
      element.line = s.line(element_tag.start);
      element.start = element_tag.start;
      element.end = s.pos;
      slide.elements.push_back(std::move(element));
    }
    QUOM_TRY(s.close("section"));
    slide.end = s.pos;
    source.slides.push_back(std::move(slide));
  }

  for (const SourceSlide& slide : source.slides) {
    for (const SourceElement& element : slide.elements) {
      if (element.id && slide_ids.contains(*element.id)) {
        return quom::err(source::Error::invalid(fmt::format(
            "line {}: id {} names a slide; give the element another", element.line, *element.id)));
      }
    }
  }
  return source;
}

}  // namespace tessavant::engine::html
