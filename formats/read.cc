#include "formats/read.h"

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include "base/byte_reader.h"

#include "engine/text_escape.h"

namespace tessavant::formats::read {
namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The offset of the first character reference in `text` that names no Unicode scalar value
// (zero, a surrogate, or beyond U+10FFFF), or npos. XML allows none of them, and the parser would
// keep the first as the end of its text and the others as bytes that are not UTF-8. Such a
// text inside a comment or a CDATA section counts too.
size_t non_character_reference(std::string_view text) {
  for (size_t at = text.find("&#"); at != std::string_view::npos; at = text.find("&#", at + 2)) {
    size_t i = at + 2;
    const bool hex = i < text.size() && text[i] == 'x';
    if (hex) ++i;
    uint64_t code = 0;
    size_t digits = 0;
    for (; i < text.size(); ++i, ++digits) {
      const char c = text[i];
      int digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (hex && c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (hex && c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        break;
      }
      // Past U+10FFFF the code only needs to stay past it.
      code = std::min<uint64_t>(code * (hex ? 16 : 10) + static_cast<uint64_t>(digit), 0x110000);
    }
    if (digits == 0 || i >= text.size() || text[i] != ';') continue;
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return at;
  }
  return std::string_view::npos;
}

// The paragraph and shape properties: never attributes of a span.
bool is_block_key(std::string_view key) {
  return key == "list" || key == "fill" || key == "indent" || key == "align" || key == "block";
}

// An unsigned 16-bit decimal number with an optional leading "+".
std::optional<uint16_t> read_u16(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > UINT16_MAX) return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

// The number of Unicode scalar values of UTF-8 text (continuation bytes are not counted).
size_t char_count(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  }));
}

}  // namespace

std::optional<double> decimal(std::string_view text) {
  size_t i = 0;
  auto digits = [&] {
    size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - from;
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t mantissa = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  // from_chars takes no leading "+".
  if (text.front() == '+') text.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

namespace {

struct LengthUnit {
  std::string_view suffix;
  double points;
};
constexpr std::array<LengthUnit, 5> kLengthUnits = {{
    {"cm", 72.0 / 2.54},
    {"mm", 72.0 / 25.4},
    {"in", 72.0},
    {"pt", 1.0},
    {"px", 0.75},
}};

}  // namespace

void Style::set(std::string_view key, std::string_view value) {
  values_.insert_or_assign(std::string(key),
                           key == "color" ? ascii_lower(value) : std::string(value));
}

void Style::remove(std::string_view key) {
  auto it = values_.find(key);
  if (it != values_.end()) values_.erase(it);
}

std::optional<std::string_view> Style::get(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return std::string_view(it->second);
}

void Style::word(pugi::xml_node properties) {
  for (pugi::xml_node property = properties.first_child(); property;
       property = property.next_sibling()) {
    if (property.type() != pugi::node_element) continue;
    const std::string_view name = local_name(property.name());
    const std::optional<std::string_view> val = attribute(property, "val");
    std::string_view mark;
    if (name == "b") {
      mark = "bold";
    } else if (name == "i") {
      mark = "italic";
    } else if (name == "u") {
      mark = "underline";
    } else if (name == "strike") {
      mark = "strike";
    } else if (name == "sz") {
      std::optional<uint16_t> half_points = val ? read_u16(*val) : std::nullopt;
      if (half_points) set("size", std::to_string(std::clamp(*half_points / 2, 6, 200)));
      continue;
    } else if (name == "color") {
      if (val && char_count(*val) == 6) set("color", "#" + std::string(*val));
      continue;
    } else if (name == "rFonts") {
      if (std::optional<std::string_view> font = attribute(property, "ascii")) {
        set("family", family(*font));
      }
      continue;
    } else {
      continue;
    }
    if (val && (*val == "false" || *val == "none" || *val == "0")) {
      remove(mark);
    } else {
      set(mark, "true");
    }
  }
}

void span_attributes(const Style& style,
                     std::vector<std::pair<std::string_view, std::string_view>>& out) {
  for (const auto& [key, value] : style.values()) {
    if (!is_block_key(key)) out.emplace_back(key, value);
  }
}

std::string span(const Style& style, std::string_view text) {
  std::string out = "<span";
  for (const auto& [key, value] : style.values()) {
    if (is_block_key(key)) continue;
    out += ' ';
    out += key;
    out += "=\"";
    engine::escape::append_xml(out, value, engine::escape::kXmlAttribute);
    out += '"';
  }
  out += '>';
  engine::escape::append_xml(out, text, engine::escape::kXmlText);
  out += "</span>";
  return out;
}

size_t span_size(const Style& style, std::string_view text) {
  size_t size = std::string_view("<span>").size() + std::string_view("</span>").size();
  for (const auto& [key, value] : style.values()) {
    if (is_block_key(key)) continue;
    size += key.size() + std::string_view(" =\"\"").size() +
            engine::escape::xml_size(value, engine::escape::kXmlAttribute);
  }
  return size + engine::escape::xml_size(text, engine::escape::kXmlText);
}

std::string_view local_name(std::string_view qualified) {
  // memrchr rather than a loop of comparisons: every tag of a part as it arrives comes here.
  const void* colon =
      qualified.empty() ? nullptr : memrchr(qualified.data(), ':', qualified.size());
  if (colon == nullptr) return qualified;
  return qualified.substr(static_cast<size_t>(static_cast<const char*>(colon) - qualified.data()) +
                          1);
}

std::string_view local_name(const char* qualified) {
  // Names are a few bytes: one loop finds both the end and the last colon.
  const char* local = qualified;
  const char* end = qualified;
  for (; *end != '\0'; ++end) {
    if (*end == ':') local = end + 1;
  }
  return {local, static_cast<size_t>(end - local)};
}

pugi::xml_node child(pugi::xml_node node, std::string_view name) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && local_name(c.name()) == name) return c;
  }
  return {};
}

std::optional<std::string_view> attribute(pugi::xml_node node, std::string_view name) {
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    const std::string_view local = local_name(a.name());
    if (local != name) continue;
    const std::string_view qualified(a.name(),
                                     static_cast<size_t>(local.data() + local.size() - a.name()));
    if (is_namespace_declaration(qualified)) continue;
    return std::string_view(a.value());
  }
  return std::nullopt;
}

std::string_view family(std::string_view name) {
  const std::string lower = ascii_lower(name);
  auto has = [&](std::string_view part) { return lower.find(part) != std::string::npos; };
  if (has("mono") || has("courier")) return "mono";
  if (has("serif") || has("times") || has("cambria") || has("petrona")) return "serif";
  return "sans";
}

float length(std::optional<std::string_view> text) {
  std::string_view t = text.value_or("0");
  double factor = 1.0;
  if (t.size() >= 2) {
    for (const LengthUnit& unit : kLengthUnits) {
      if (t.ends_with(unit.suffix)) {
        t.remove_suffix(2);
        factor = unit.points;
        break;
      }
    }
  }
  const double points = decimal(t).value_or(0.0) * factor;
  // Beyond the float range the length is infinite, as a float parse would give; a plain
  // conversion would be undefined.
  if (std::fabs(points) > std::numeric_limits<float>::max()) {
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    return points > 0 ? kInfinity : -kInfinity;
  }
  return static_cast<float>(points);
}

std::optional<std::string_view> alignment(std::string_view value) {
  if (value == "center") return "center";
  if (value == "both" || value == "justify") return "justify";
  if (value == "right" || value == "end") return "end";
  return std::nullopt;
}

namespace {

constexpr unsigned kParseOptions =
    pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_doctype;

// How the scan of a start tag reads each byte: one lookup in place of a comparison per kind.
enum class TagByte : uint8_t { kOther, kSpace, kSlash, kQuote, kEquals, kClose };
constexpr std::array<TagByte, 256> kTagBytes = [] {
  std::array<TagByte, 256> out{};
  for (const char c : {' ', '\t', '\r', '\n'}) out[static_cast<unsigned char>(c)] = TagByte::kSpace;
  out['/'] = TagByte::kSlash;
  out['"'] = out['\''] = TagByte::kQuote;
  out['='] = TagByte::kEquals;
  out['>'] = TagByte::kClose;
  return out;
}();

// Counts the nodes (elements, texts, CDATA sections) and attributes the parser would build for a
// part, or more, over its text as it arrives: each start tag is an element, each run of text
// between markup a text node, each "=" outside quotes inside a start tag an attribute. Comments,
// declarations and instructions are passed; what does not parse is counted as far as it goes, for
// the parser to refuse. Each start and end tag goes to `stop` as it is passed, until it says
// enough.
class PartScan {
 public:
  explicit PartScan(const TagStop* stop) : stop_(stop) {}

  // Scans `text` on from where the last call stopped: `text` is the text of the last call with
  // more after it, and all of the part when `whole`. Fails with `stop`'s error or past a bound.
  quom::Result<void, Error> scan(std::string_view text, bool whole) {
    if (stopped_at_) return {};
    QUOM_TRY(scan_tags(text, whole));
    if (nodes_ > kMaxPartNodes) {
      return quom::err(Error("the XML part holds more than 5,000,000 nodes"));
    }
    if (attributes_ > kMaxPartAttributes) {
      return quom::err(Error("the XML part holds more than 5,000,000 attributes"));
    }
    return {};
  }

  // Where the tag begins at which `stop` said enough, once it has.
  std::optional<size_t> stopped_at() const { return stopped_at_; }
  // The scan failed with `stop`'s error.
  bool stop_failed() const { return stop_failed_; }

 private:
  enum class State { kMarkup, kText, kSkip, kStartTag };
  // The longest opening that tells markup apart: "<![CDATA[".
  static constexpr size_t kLongestOpening = 9;

  quom::Result<void, Error> scan_tags(std::string_view text, bool whole) {
    const size_t n = text.size();
    size_t i = at_;
    // Past either bound the count need go no further: the part is refused.
    while (i < n && nodes_ <= kMaxPartNodes && attributes_ <= kMaxPartAttributes && !stopped_at_) {
      switch (state_) {
        case State::kMarkup: {
          if (text[i] != '<') {
            ++nodes_;  // a text node
            ++texts_;
            state_ = State::kText;
            break;
          }
          const std::string_view rest = text.substr(i);
          // What follows may tell a comment or a section from a start tag: wait for it.
          if (rest.size() < kLongestOpening && !whole) {
            at_ = i;
            return {};
          }
          tag_ = i;
          end_tag_ = false;
          // Markup is told by its second byte; only "<!" needs a longer look.
          const char second = rest.size() > 1 ? rest[1] : '\0';
          if (second == '/') {
            end_tag_ = true;
            i = skip_to(">", i + 2);
          } else if (second == '?') {
            i = skip_to("?>", i + 2);
          } else if (second != '!') {
            ++nodes_;
            state_ = State::kStartTag;
            close_.reset();
            double_quote_.reset();
            single_quote_.reset();
            quote_ = 0;
            name_end_ = std::string_view::npos;
            slash_ = false;
            ++i;
          } else if (rest.starts_with("<!--")) {
            i = skip_to("-->", i + 4);
          } else if (rest.starts_with("<![CDATA[")) {
            ++nodes_;
            ++sections_;
            i = skip_to("]]>", i + 9);
          } else {
            i = skip_to(">", i + 2);
          }
          break;
        }
        case State::kText: {
          const size_t next = text.find('<', i);
          if (next == std::string_view::npos) {
            i = n;
          } else {
            i = next;
            state_ = State::kMarkup;
          }
          break;
        }
        case State::kSkip: {
          const size_t found = text.find(terminator_, i);
          if (found == std::string_view::npos) {
            // The terminator may begin in the last bytes: look again from there.
            at_ = std::max(i, n - std::min(n, terminator_.size() - 1));
            return {};
          }
          i = found + terminator_.size();
          state_ = State::kMarkup;
          if (end_tag_) {
            const std::string_view inside = text.substr(tag_ + 2, found - tag_ - 2);
            QUOM_TRY(tag(inside.substr(0, inside.find_first_of(" \t\r\n")), TagKind::kClose,
                         text.substr(tag_, i - tag_)));
          }
          break;
        }
        case State::kStartTag: {
          // The name runs to white space, "/" or ">".
          for (; i < n && name_end_ == std::string_view::npos; ++i) {
            const TagByte kind = kTagBytes[static_cast<unsigned char>(text[i])];
            if (kind == TagByte::kSpace || kind == TagByte::kSlash || kind == TagByte::kClose) {
              name_end_ = i;
              break;
            }
            if (kind == TagByte::kEquals) ++attributes_;
          }
          // Past it, attribute names, "=" and white space up to a quoted value or ">": each
          // stretch found with a few searches rather than byte by byte.
          const char* const data = text.data();
          bool closed = false;
          while (i < n && name_end_ != std::string_view::npos) {
            if (quote_ != 0) {
              const void* end = std::memchr(data + i, quote_, n - i);
              if (end == nullptr) {
                i = n;
                break;
              }
              i = static_cast<size_t>(static_cast<const char*>(end) - data) + 1;
              quote_ = 0;
              continue;
            }
            const char* const from = data + i;
            const size_t close_at = close_.find(text, i, n);
            const size_t limit_at = close_at == std::string_view::npos ? n : close_at;
            const char* const close =
                close_at == std::string_view::npos ? nullptr : data + close_at;
            const char* const limit = data + limit_at;
            const char* const stop =
                data + std::min({limit_at, double_quote_.find(text, i, limit_at),
                                 single_quote_.find(text, i, limit_at)});
            for (const char* e = from; e < stop; ++e) {
              e = static_cast<const char*>(std::memchr(e, '=', static_cast<size_t>(stop - e)));
              if (e == nullptr) break;
              ++attributes_;
            }
            // The stretch's last byte but white space tells an empty element's "/".
            for (const char* b = stop; b > from; --b) {
              const TagByte kind = kTagBytes[static_cast<unsigned char>(b[-1])];
              if (kind != TagByte::kSpace) {
                slash_ = kind == TagByte::kSlash;
                break;
              }
            }
            i = static_cast<size_t>(stop - data);
            if (stop == limit) {
              closed = close != nullptr;
              break;
            }
            quote_ = *stop;
            slash_ = false;
            ++i;
          }
          if (!closed) {
            i = n;
            break;
          }
          ++i;
          state_ = State::kMarkup;
          QUOM_TRY(tag(text.substr(tag_ + 1, name_end_ - tag_ - 1),
                       slash_ ? TagKind::kEmpty : TagKind::kOpen, text.substr(tag_, i - tag_)));
          break;
        }
      }
    }
    at_ = i;
    return {};
  }

  // The next offset of one byte in a start tag, kept between searches so that each byte of the
  // tag is looked at once, however many attributes it holds.
  class NextByte {
   public:
    explicit NextByte(char byte) : byte_(byte) {}
    void reset() {
      at_ = std::string_view::npos;
      searched_ = 0;
    }
    // The first offset of the byte in [from, limit) of `text`, or npos; `from` and `limit` never
    // go back within a tag.
    size_t find(std::string_view text, size_t from, size_t limit) {
      if (at_ != std::string_view::npos && at_ >= from) {
        return at_ < limit ? at_ : std::string_view::npos;
      }
      const size_t start = std::max(from, searched_);
      if (start >= limit) return std::string_view::npos;
      const void* found = std::memchr(text.data() + start, byte_, limit - start);
      if (found == nullptr) {
        at_ = std::string_view::npos;
        searched_ = limit;
      } else {
        at_ = static_cast<size_t>(static_cast<const char*>(found) - text.data());
        searched_ = at_ + 1;
      }
      return at_;
    }

   private:
    char byte_;
    size_t at_ = std::string_view::npos;
    size_t searched_ = 0;
  };

  // Passes markup up to `terminator`, searched from `from`; gives where to look on.
  size_t skip_to(std::string_view terminator, size_t from) {
    state_ = State::kSkip;
    terminator_ = terminator;
    return from;
  }

  quom::Result<void, Error> tag(std::string_view name, TagKind kind, std::string_view markup) {
    if (stop_ == nullptr || !*stop_) return {};
    auto enough = (*stop_)(Tag{.name = local_name(name),
                               .kind = kind,
                               .markup = markup,
                               .texts = texts_,
                               .sections = sections_});
    if (!enough.ok()) {
      stop_failed_ = true;
      return quom::err(std::move(enough).error());
    }
    if (*enough) stopped_at_ = tag_;
    return {};
  }

  const TagStop* stop_;
  std::optional<size_t> stopped_at_;
  bool stop_failed_ = false;
  uint64_t nodes_ = 0;
  uint64_t attributes_ = 0;
  uint64_t texts_ = 0;
  uint64_t sections_ = 0;
  State state_ = State::kMarkup;
  size_t at_ = 0;   // the next byte to look at
  size_t tag_ = 0;  // where the markup being passed begins
  std::string_view terminator_;
  bool end_tag_ = false;
  char quote_ = 0;
  NextByte close_{'>'};
  NextByte double_quote_{'"'};
  NextByte single_quote_{'\''};
  size_t name_end_ = 0;
  bool slash_ = false;  // the start tag's last character so far outside quotes is "/"
};

quom::Result<void, Error> references_name_characters(std::string_view text) {
  if (const size_t at = non_character_reference(text); at != std::string_view::npos) {
    return quom::err(Error(fmt::format("a character reference names no character at byte {}", at)));
  }
  return {};
}

// Each node and attribute the scan counts begins at a byte of its own, so a text no longer than
// this holds too few of either to pass their bounds: it need not be scanned for them.
constexpr size_t kBytesWithinBounds = std::min(kMaxPartNodes, kMaxPartAttributes);

// The checks made before a part is parsed: its character references and its size.
quom::Result<void, Error> within_bounds(std::string_view text) {
  QUOM_TRY(references_name_characters(text));
  if (text.size() <= kBytesWithinBounds) return {};
  PartScan scan(nullptr);
  return scan.scan(text, /*whole=*/true);
}

// `open_at_end`: the text is the start of a part, cut before a tag, so elements still open at its
// end are no fault.
quom::Result<pugi::xml_document, Error> parsed(pugi::xml_document doc,
                                               const pugi::xml_parse_result& result, size_t size,
                                               bool open_at_end = false) {
  const bool cut_open = open_at_end && result.status == pugi::status_end_element_mismatch &&
                        static_cast<size_t>(result.offset) + 1 >= size;
  if (!result && !cut_open) {
    return quom::err(Error(fmt::format("{} at byte {}", result.description(), result.offset)));
  }
  for (pugi::xml_node node = doc.first_child(); node; node = node.next_sibling()) {
    if (node.type() == pugi::node_doctype) {
      return quom::err(Error("document type declarations are not read"));
    }
  }
  return doc;
}

}  // namespace

quom::Result<pugi::xml_document, Error> parse(std::string_view text) {
  QUOM_TRY(within_bounds(text));
  pugi::xml_document doc;
  const pugi::xml_parse_result result =
      doc.load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_utf8);
  return parsed(std::move(doc), result, text.size());
}

namespace {

// A copy of a text in memory the parser can take over.
class ParserCopy {
 public:
  ParserCopy() = default;
  explicit ParserCopy(std::string_view text)
      : data_(static_cast<char*>(
            pugi::get_memory_allocation_function()(std::max<size_t>(1, text.size())))),
        size_(data_ == nullptr ? 0 : text.size()) {
    if (data_ != nullptr) std::memcpy(data_, text.data(), size_);
  }
  ParserCopy(ParserCopy&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  ParserCopy& operator=(ParserCopy&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
  }
  ~ParserCopy() {
    if (data_ != nullptr) pugi::get_memory_deallocation_function()(data_);
  }

  bool made() const { return data_ != nullptr; }
  std::string_view text() const { return {data_, size_}; }

  // Parses the copy, which the document owns from here on whatever the outcome; `open_at_end`
  // as parsed() takes it.
  quom::Result<pugi::xml_document, Error> parse(bool open_at_end = false) && {
    if (data_ == nullptr) return quom::err(Error("out of memory"));
    pugi::xml_document doc;
    const size_t size = size_;
    // A text without "&" holds no reference to read: the parser need not look for any.
    const unsigned options = std::memchr(data_, '&', size) == nullptr
                                 ? kParseOptions & ~pugi::parse_escapes
                                 : kParseOptions;
    const pugi::xml_parse_result result = doc.load_buffer_inplace_own(
        std::exchange(data_, nullptr), size, options, pugi::encoding_utf8);
    size_ = 0;
    return parsed(std::move(doc), result, size, open_at_end);
  }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
};

// parse_owned of a text already checked.
quom::Result<pugi::xml_document, Error> parse_checked(std::string&& text) {
  ParserCopy copy(text);
  text = std::string();
  return std::move(copy).parse();
}

}  // namespace

quom::Result<pugi::xml_document, Error> parse_owned(std::string&& text) {
  QUOM_TRY(within_bounds(text));
  return parse_checked(std::move(text));
}

quom::Result<pugi::xml_document, Error> part(const Package& package, std::string_view name) {
  return part(package, name, TagCheck());
}

quom::Result<pugi::xml_document, Error> part(const Package& package, std::string_view name,
                                             const TagCheck& check) {
  TagStop never;
  if (check) {
    never = [&](const Tag& tag) -> quom::Result<bool, Error> {
      QUOM_TRY(check(tag.name, tag.kind));
      return false;
    };
  }
  return std::move(QUOM_TRY(part_until(package, name, never)).doc);
}

quom::Result<std::string, Error> part_text(const Package& package, std::string_view name) {
  PartScan scan(nullptr);
  // The scan only counts against the bounds: it starts once the text is long enough to pass
  // them, from the text's start.
  bool scanning = false;
  const auto scanned = [&](std::string_view text, bool whole) -> quom::Result<void, Error> {
    scanning = scanning || text.size() > kBytesWithinBounds;
    if (!scanning) return {};
    auto result = scan.scan(text, whole);
    if (result.ok()) return result;
    return quom::err(std::move(result).error().context("invalid Office XML"));
  };
  std::string whole =
      QUOM_TRY(package.text(name, [&](std::string_view so_far) { return scanned(so_far, false); }));
  QUOM_TRY(scanned(whole, true));
  if (auto named = references_name_characters(whole); !named.ok()) {
    return quom::err(std::move(named).error().context("invalid Office XML"));
  }
  return whole;
}

quom::Result<pugi::xml_document, Error> parse_part(std::string&& text) {
  auto doc = parse_checked(std::move(text));
  if (!doc.ok()) return quom::err(std::move(doc).error().context("invalid Office XML"));
  return std::move(doc).value();
}

quom::Result<PartStart, Error> part_until(const Package& package, std::string_view name,
                                          const TagStop& stop) {
  if (!stop) {
    return PartStart{.doc = QUOM_TRY(parse_part(QUOM_TRY(part_text(package, name)))),
                     .whole = true};
  }
  PartScan scan(&stop);
  const auto scanned = [&](std::string_view text, bool whole) -> quom::Result<void, Error> {
    auto result = scan.scan(text, whole);
    // The reader's own refusal stands as it is; the part's bounds make it invalid Office XML.
    if (result.ok() || scan.stop_failed()) return result;
    return quom::err(std::move(result).error().context("invalid Office XML"));
  };
  ParserCopy start;
  auto read = package.text(name, [&](std::string_view so_far) -> quom::Result<void, Error> {
    QUOM_TRY(scanned(so_far, false));
    if (!scan.stopped_at()) return {};
    // Enough is read: the rest is not inflated.
    start = ParserCopy(so_far.substr(0, *scan.stopped_at()));
    return quom::err(Error("read far enough"));
  });
  ParserCopy text;
  if (scan.stopped_at()) {
    text = std::move(start);
  } else {
    std::string whole = QUOM_TRY(std::move(read));
    QUOM_TRY(scanned(whole, true));
    text = ParserCopy(std::string_view(whole).substr(0, scan.stopped_at().value_or(whole.size())));
  }
  const bool whole = !scan.stopped_at();
  // Cut before a tag, the start of a part holds only whole characters.
  if (!whole && text.made() && !quom::is_valid_utf8(quom::as_bytes(text.text()))) {
    return quom::err(Error(std::string(kNotUtf8)));
  }
  auto doc = [&]() -> quom::Result<pugi::xml_document, Error> {
    if (text.made()) QUOM_TRY(references_name_characters(text.text()));
    return std::move(text).parse(/*open_at_end=*/!whole);
  }();
  if (!doc.ok()) return quom::err(std::move(doc).error().context("invalid Office XML"));
  return PartStart{.doc = std::move(doc).value(), .whole = whole};
}

void markup_attributes(std::string_view markup, std::span<const std::string_view> names,
                       std::span<std::optional<std::string_view>> out) {
  std::fill(out.begin(), out.end(), std::nullopt);
  size_t missing = names.size();
  const char* const begin = markup.data();
  const char* const end = begin + markup.size();
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  // Past "<" and the element's name, each attribute is a name, "=" and a quoted value, white
  // space around the "=" allowed.
  const char* at = begin;
  while (at < end && !space(*at)) ++at;
  while (at < end && missing > 0) {
    while (at < end && space(*at)) ++at;
    const char* equals =
        static_cast<const char*>(std::memchr(at, '=', static_cast<size_t>(end - at)));
    if (equals == nullptr) return;
    const char* quote = equals + 1;
    while (quote < end && space(*quote)) ++quote;
    if (quote == end || (*quote != '"' && *quote != '\'')) return;
    const char* close = static_cast<const char*>(
        std::memchr(quote + 1, *quote, static_cast<size_t>(end - quote - 1)));
    if (close == nullptr) return;
    const char* key_end = equals;
    while (key_end > at && space(key_end[-1])) --key_end;
    const std::string_view qualified(at, static_cast<size_t>(key_end - at));
    if (!is_namespace_declaration(qualified)) {
      const std::string_view local = local_name(qualified);
      for (size_t k = 0; k < names.size(); ++k) {
        if (!out[k] && local == names[k]) {
          out[k] = std::string_view(quote + 1, static_cast<size_t>(close - quote - 1));
          --missing;
        }
      }
    }
    at = close + 1;
  }
}

}  // namespace tessavant::formats::read
