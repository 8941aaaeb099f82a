// Reading a deck, its ids and lookups, and the inline style declarations. The writing operations
// are in deck_write.cc.
#include "engine/deck.h"

#include <fmt/format.h>
#include <unicode/utf8.h>

#include <cmath>
#include <limits>
#include <unordered_set>

#include "base/white_space.h"
#include "engine/source.h"

namespace tessavant::engine::deck {
namespace {

using quom::api::QuomMap;
using quom::api::QuomMovableList;
using quom::api::QuomText;

// The code point at `i` of `s`, moving `i` past it; a negative value for a malformed sequence.
int32_t next_code_point(std::string_view s, size_t& i) {
  int32_t c = 0;
  U8_NEXT(s.data(), i, s.size(), c);
  return c;
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Whether `name` holds no white space, malformed UTF-8, or one of `stops`: what the source
// form's tag reader takes whole as one name.
bool reads_as_one_name(std::string_view name, std::string_view stops) {
  for (size_t i = 0; i < name.size();) {
    if (stops.find(name[i]) != std::string_view::npos) return false;
    int32_t c = next_code_point(name, i);
    if (c < 0 || quom::is_white_space(static_cast<char32_t>(c))) return false;
  }
  return true;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

template <class H>
std::optional<H> child_of_kind(const std::optional<quom::ValueOrHandler>& entry) {
  if (!entry || !entry->as_handler()) return std::nullopt;
  if (const auto* h = entry->as_handler()->template get_if<H>()) return *h;
  return std::nullopt;
}

std::optional<std::string> string_entry(const quom::MapHandler& map, std::string_view key) {
  auto value = map.get(key);
  if (!value) return std::nullopt;
  if (const auto* s = value->get_if<quom::QuomStringValue>()) return s->get();
  return std::nullopt;
}

// The stored tag the source form can write and read back unchanged, in lower case; else "div".
std::string element_tag(const quom::MapHandler& map) {
  auto tag = string_entry(map, "tag");
  if (!tag || tag->empty() || !is_ascii_letter((*tag)[0]) || !reads_as_one_name(*tag, "/>")) {
    return "div";
  }
  return ascii_lower(*tag);
}

// A frame number as a 32-bit float; none for other values and for those no finite float holds.
std::optional<float> frame_number(const quom::MapHandler& map, std::string_view key) {
  auto value = map.get(key);
  if (!value) return std::nullopt;
  if (const auto* i = value->get_if<int64_t>()) return static_cast<float>(*i);
  const auto* d = value->get_if<double>();
  if (d == nullptr) return std::nullopt;
  // Doubles from the largest float up to half its last step round down to it; from there on they
  // narrow to infinity (a conversion the language leaves undefined, so it is not made).
  constexpr double kFloatLimit = std::numeric_limits<float>::max() + 0x1p103;
  if (!(std::fabs(*d) < kFloatLimit)) return std::nullopt;
  return static_cast<float>(*d);
}

std::optional<Frame> element_frame(const quom::MapHandler& map) {
  auto x = frame_number(map, "x");
  auto y = frame_number(map, "y");
  auto w = frame_number(map, "w");
  auto h = frame_number(map, "h");
  if (!x || !y || !w || !h) return std::nullopt;
  Frame frame{*x, *y, *x + *w, *y + *h};
  if (!std::isfinite(frame.right) || !std::isfinite(frame.bottom)) return std::nullopt;
  return frame;
}

Attributes attributes_of(const quom::MapHandler& map) {
  Attributes out;
  auto attrs = child_of_kind<quom::MapHandler>(map.get_("attributes"));
  if (!attrs) return out;
  attrs->for_each([&](const std::string& name, const quom::ValueOrHandler& v) {
    if (name.empty() || !reads_as_one_name(name, "/=>")) return;
    const quom::QuomValue* value = v.as_value();
    if (value == nullptr) return;
    if (const auto* s = value->get_if<quom::QuomStringValue>()) out.emplace(name, s->get());
  });
  return out;
}

// The stored id when it keeps the id rule, else the creation id.
std::string candidate_id(const quom::MapHandler& map) {
  auto id = string_entry(map, "id");
  if (id && source::is_valid_id(*id)) return *std::move(id);
  return creation_id(map.id());
}

bool id_taken(const std::unordered_set<std::string>& a, const std::unordered_set<std::string>& b,
              const std::string& id) {
  return a.contains(id) || b.contains(id);
}

// The id of an item whose candidate `id` may be taken in `used` or `also`: the candidate, else
// the creation id, else the creation id with the least free "-n". Creation ids alone never
// collide; a stored id may copy another item's.
std::string free_id(std::string id, const quom::ContainerID& container,
                    const std::unordered_set<std::string>& used,
                    const std::unordered_set<std::string>& also) {
  if (!id_taken(used, also, id)) return id;
  std::string base = creation_id(container);
  if (!id_taken(used, also, base)) return base;
  for (uint64_t n = 1;; ++n) {
    std::string numbered = fmt::format("{}-{}", base, n);
    if (!id_taken(used, also, numbered)) return numbered;
  }
}

}  // namespace

std::vector<Slide> read(const QuomMovableList& slides) {
  const quom::MovableListHandler& list = slides.handler();
  std::vector<Slide> out;
  const size_t count = list.len();
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    auto map = child_of_kind<quom::MapHandler>(list.get_(i));
    if (!map) continue;
    auto elements = child_of_kind<quom::MovableListHandler>(map->get_("elements"));
    if (!elements) continue;
    Slide slide{QuomMap(*map), candidate_id(*map), attributes_of(*map), {}};
    const size_t element_count = elements->len();
    slide.elements.reserve(element_count);
    for (size_t j = 0; j < element_count; ++j) {
      auto element = child_of_kind<quom::MapHandler>(elements->get_(j));
      if (!element) continue;
      auto html = child_of_kind<quom::TextHandler>(element->get_("html"));
      if (!html) continue;
      slide.elements.push_back(Element{QuomMap(*element), QuomText(*html), candidate_id(*element),
                                       element_tag(*element), attributes_of(*element),
                                       element_frame(*element)});
    }
    out.push_back(std::move(slide));
  }

  const std::unordered_set<std::string> none;
  std::unordered_set<std::string> slide_ids;
  for (Slide& slide : out) {
    slide.id = free_id(std::move(slide.id), slide.map.id(), slide_ids, none);
    slide_ids.insert(slide.id);
  }
  std::unordered_set<std::string> element_ids;
  for (Slide& slide : out) {
    element_ids.clear();
    for (Element& element : slide.elements) {
      element.id = free_id(std::move(element.id), element.map.id(), slide_ids, element_ids);
      element_ids.insert(element.id);
    }
  }
  return out;
}

Attributes attributes(const QuomMap& map) {
  return attributes_of(map.handler());
}

std::string creation_id(const quom::ContainerID& id) {
  if (const auto* root = id.as_root()) return std::string(root->name.str());
  const auto* normal = id.as_normal();
  return fmt::format("e{:x}-{:x}", normal->peer, static_cast<uint32_t>(normal->counter));
}

std::optional<std::string> string(const QuomMap& map, std::string_view key) {
  return string_entry(map.handler(), key);
}

std::optional<QuomMap> map_at(const QuomMovableList& list, size_t index) {
  if (index >= list.len()) return std::nullopt;
  auto map = child_of_kind<quom::MapHandler>(list.handler().get_(index));
  if (!map) return std::nullopt;
  return QuomMap(*std::move(map));
}

namespace {

// `s` without the Unicode white space at its ends.
std::string_view trim_white_space(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    size_t next = begin;
    int32_t c = next_code_point(s, next);
    if (c < 0 || !quom::is_white_space(static_cast<char32_t>(c))) break;
    begin = next;
  }
  size_t end = s.size();
  while (end > begin) {
    // Back over at most three continuation bytes to the last character's first byte.
    size_t previous = end - 1;
    while (previous > begin && end - previous < 4 &&
           (static_cast<unsigned char>(s[previous]) & 0xC0) == 0x80) {
      --previous;
    }
    size_t next = previous;
    int32_t c = next_code_point(s, next);
    if (next != end || c < 0 || !quom::is_white_space(static_cast<char32_t>(c))) break;
    end = previous;
  }
  return s.substr(begin, end - begin);
}

bool is_reference_byte(char c) {
  return c == '#' || is_ascii_letter(c) || (c >= '0' && c <= '9');
}

void add_declaration(std::string_view piece, Declarations& out) {
  const size_t colon = piece.find(':');
  if (colon == std::string_view::npos) return;
  std::string_view name = trim_white_space(piece.substr(0, colon));
  if (name.empty()) return;
  out.emplace_back(ascii_lower(name), std::string(trim_white_space(piece.substr(colon + 1))));
}

}  // namespace

Declarations declarations(std::string_view style) {
  Declarations out;
  size_t depth = 0;
  char quote = 0;  // the opening quote character while inside quotes
  size_t start = 0;
  size_t i = 0;
  while (i < style.size()) {
    const char c = style[i];
    if (c == '&') {
      // A character reference's ";" never separates declarations, inside quotes or not.
      ++i;
      while (i < style.size() && is_reference_byte(style[i])) ++i;
      if (i < style.size() && style[i] == ';') ++i;
      continue;
    }
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth > 0) --depth;
    } else if (c == ';' && depth == 0) {
      add_declaration(style.substr(start, i - start), out);
      start = i + 1;
    }
    ++i;
  }
  add_declaration(style.substr(start), out);
  return out;
}

std::string style_of(const Declarations& declarations) {
  std::string out;
  for (const auto& [name, value] : declarations) {
    if (!out.empty()) out += "; ";
    out += name;
    out += ": ";
    out += value;
  }
  return out;
}

}  // namespace tessavant::engine::deck
