// xml::parse: a single forward pass over the text that tokenizes markup as a strict pull parser
// would and builds the tree as it goes. Nothing is ever defined or expanded: a document type is
// refused at its "<!DOCTYPE".
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "engine/bounds.h"
#include "engine/xml.h"
#include "engine/xml_chars.h"

namespace tessavant::engine::xml {
namespace {
namespace xml_reader_local {

constexpr size_t kMaxOpen = 16;
// Above this many attributes in one tag, duplicates are found by hashing instead of by scanning.
constexpr size_t kLinearAttributeScan = 12;

constexpr std::string_view kUnclosedReference =
    "ill-formed document: entity or character reference not closed: `;` not found before end of "
    "input";

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool is_name_start(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}

bool is_name_char(unsigned char c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool all_space(std::string_view s) {
  return std::all_of(s.begin(), s.end(), is_space);
}

// Appends `raw` with each carriage return line feed pair and each lone carriage return as a line
// feed.
void append_line_ends(std::string& out, std::string_view raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\r') {
      out.push_back(raw[i]);
      continue;
    }
    out.push_back('\n');
    if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
  }
}

// The offset of the ";" that closes the reference whose "&" is at `amp`, or npos when markup,
// another reference, white space or the end comes first.
size_t reference_end(std::string_view s, size_t amp) {
  for (size_t i = amp + 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == ';') return i;
    if (c == '<' || c == '&' || is_space(c)) break;
  }
  return std::string_view::npos;
}

// A failure on a line: "line {}: {}".
quom::Err<source::Error> at_line(size_t line, std::string_view message) {
  return quom::err(source::Error::invalid(fmt::format("line {}: {}", line, message)));
}

quom::Err<source::Error> whole(std::string_view message) {
  return quom::err(source::Error::invalid(std::string(message)));
}

// The character a reference between "&" and ";" names, or nothing when it names none: one of
// the five predefined entities, "#" and decimal digits, or "#x" and hexadecimal digits, for a
// Unicode scalar value other than U+0000.
std::optional<char32_t> resolve_reference(std::string_view name) {
  if (name == "lt") return U'<';
  if (name == "gt") return U'>';
  if (name == "amp") return U'&';
  if (name == "apos") return U'\'';
  if (name == "quot") return U'"';
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  std::string_view digits = name.substr(1);
  unsigned base = 10;
  if (digits[0] == 'x') {
    base = 16;
    digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
  }
  uint32_t value = 0;
  for (char c : digits) {
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * base + d;
    if (value > 0x10FFFF) return std::nullopt;  // also keeps the sum from overflowing
  }
  if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(value);
}

class Reader {
 public:
  Reader(std::string_view text, uint64_t max_elements) : text_(text), max_elements_(max_elements) {}

  quom::Result<Element, source::Error> run();

 private:
  size_t line_of(size_t offset);
  bool starts_with(size_t at, std::string_view s) const { return text_.substr(at).starts_with(s); }
  // The offset of `s` at or after `from`, or npos.
  size_t find(std::string_view s, size_t from) const { return text_.find(s, from); }

  quom::Result<void, source::Error> markup();
  quom::Result<void, source::Error> instruction();
  quom::Result<void, source::Error> start_tag();
  quom::Result<void, source::Error> attribute_list(Element& e, size_t line, bool& empty);
  quom::Result<void, source::Error> end_tag();
  quom::Result<void, source::Error> text_run();
  quom::Result<void, source::Error> reference();
  quom::Result<void, source::Error> cdata();
  quom::Result<void, source::Error> skipped(std::string_view open, std::string_view close,
                                            std::string_view what);
  quom::Result<void, source::Error> finish(Element e);
  void add_literal(std::string_view raw);
  void add_text(std::string_view normalised);
  quom::Result<std::string, source::Error> attribute_value(std::string_view raw, size_t line);

  std::string_view text_;
  size_t pos_ = 0;
  std::vector<Element> open_;
  std::optional<Element> root_;
  std::vector<size_t> key_offsets_;  // attribute_list's: where each attribute name of a tag begins
  uint64_t max_elements_;
  uint64_t elements_ = 0;
  size_t line_pos_ = 0;  // line_of's cache: the line of offset line_pos_
  size_t line_ = 1;
};

size_t Reader::line_of(size_t offset) {
  // Offsets come nearly in order, so counting from the last one keeps the whole pass linear.
  if (offset >= line_pos_) {
    line_ += std::count(text_.begin() + line_pos_, text_.begin() + offset, '\n');
  } else {
    line_ -= std::count(text_.begin() + offset, text_.begin() + line_pos_, '\n');
  }
  line_pos_ = offset;
  return line_;
}

quom::Result<Element, source::Error> Reader::run() {
  if (auto bad = xml_chars::first_invalid_utf8(text_); bad != std::string_view::npos) {
    return at_line(line_of(bad), "the text is not UTF-8");
  }
  if (starts_with(0, "\xEF\xBB\xBF")) pos_ = 3;
  while (pos_ < text_.size()) {
    switch (text_[pos_]) {
      case '<':
        QUOM_TRY(markup());
        break;
      case '&':
        QUOM_TRY(reference());
        break;
      default:
        QUOM_TRY(text_run());
    }
  }
  if (!open_.empty()) {
    return at_line(open_.back().line, fmt::format("<{}> is never closed", open_.back().name));
  }
  if (!root_) return whole("the XML is empty");
  return std::move(*root_);
}

quom::Result<void, source::Error> Reader::markup() {
  const size_t at = pos_;
  const char second = at + 1 < text_.size() ? text_[at + 1] : '\0';
  if (second == '/') return end_tag();
  if (second == '?') return instruction();
  if (second != '!') return start_tag();
  if (starts_with(at, "<!--")) {
    return skipped("<!--", "-->", "syntax error: comment not closed: `-->` not found");
  }
  if (starts_with(at, "<![CDATA[")) return cdata();
  std::string_view word = text_.substr(at + 2, 7);
  const bool doctype =
      word.size() == 7 && std::equal(word.begin(), word.end(), "DOCTYPE",
                                     [](char a, char b) { return (a & ~0x20) == b; });
  if (doctype)
    return whole("document types and external entities are not part of Tessavant source");
  return at_line(line_of(at), "syntax error: unknown or missed symbol in markup");
}

// A processing instruction, or the XML declaration: skipped, once the declaration is seen to
// name its version first.
quom::Result<void, source::Error> Reader::instruction() {
  const size_t at = pos_;
  const size_t target_end = at + 5;
  const bool declaration =
      starts_with(at, "<?xml") &&
      (target_end == text_.size() || is_space(text_[target_end]) || text_[target_end] == '?');
  if (!declaration) {
    return skipped("<?", "?>", "syntax error: processing instruction not closed: `?>` not found");
  }
  QUOM_TRY(skipped("<?", "?>", "syntax error: XML declaration not closed: `?>` not found"));
  std::string_view body = text_.substr(target_end, pos_ - 2 - target_end);
  body.remove_prefix(std::min(body.find_first_not_of(" \t\r\n"), body.size()));
  const bool has_version =
      body.starts_with("version") && (body.size() == 7 || body[7] == '=' || is_space(body[7]));
  if (!has_version) {
    return at_line(line_of(at),
                   "ill-formed document: an XML declaration does not contain `version` attribute");
  }
  return {};
}

// Skips from `open` at pos_ to just past `close`.
quom::Result<void, source::Error> Reader::skipped(std::string_view open, std::string_view close,
                                                  std::string_view what) {
  const size_t close_at = find(close, pos_ + open.size());
  if (close_at == std::string_view::npos) {
    return at_line(line_of(pos_), fmt::format("{} before end of input", what));
  }
  pos_ = close_at + close.size();
  return {};
}

quom::Result<void, source::Error> Reader::cdata() {
  constexpr std::string_view kOpen = "<![CDATA[";
  const size_t at = pos_;
  QUOM_TRY(skipped(kOpen, "]]>", "syntax error: CDATA not closed: `]]>` not found"));
  std::string_view content = text_.substr(at + kOpen.size(), pos_ - 3 - at - kOpen.size());
  if (open_.empty() || xml_chars::has_control(content)) {
    return whole("CDATA belongs inside a paragraph and holds XML characters only");
  }
  add_literal(content);
  return {};
}

quom::Result<void, source::Error> Reader::text_run() {
  const size_t at = pos_;
  // The run ends at the first "<" or "&".
  size_t stop = std::min(text_.find('<', at), text_.size());
  stop = std::min(text_.substr(0, stop).find('&', at), stop);
  pos_ = stop;
  std::string_view raw = text_.substr(at, stop - at);
  if (xml_chars::has_control(raw)) return whole("XML control characters use <char code=\"hex\"/>");
  if (open_.empty()) {
    if (!all_space(raw)) return at_line(line_of(at), "text outside the source root");
    return {};
  }
  add_literal(raw);
  return {};
}

// Literal text joins the tree with its line ends normalised.
void Reader::add_literal(std::string_view raw) {
  if (raw.find('\r') == std::string_view::npos) return add_text(raw);
  std::string normalised;
  append_line_ends(normalised, raw);
  add_text(normalised);
}

quom::Result<void, source::Error> Reader::reference() {
  const size_t at = pos_;
  const size_t semi = reference_end(text_, at);
  if (semi == std::string_view::npos) return at_line(line_of(at), kUnclosedReference);
  pos_ = semi + 1;
  if (open_.empty()) return at_line(line_of(at), "character reference outside the source root");
  std::string_view name = text_.substr(at + 1, semi - at - 1);
  std::optional<char32_t> c = resolve_reference(name);
  if (!c) return at_line(line_of(at), fmt::format("&{}; is not a character", name));
  if (xml_chars::is_control(*c)) {
    return at_line(line_of(at), fmt::format("XML cannot contain this character; use <char "
                                            "code=\"{:x}\"/>",
                                            static_cast<uint32_t>(*c)));
  }
  std::string utf8;
  xml_chars::append_utf8(utf8, *c);
  add_text(utf8);
  return {};
}

void Reader::add_text(std::string_view normalised) {
  if (normalised.empty()) return;
  std::vector<Node>& children = open_.back().children;
  if (!children.empty()) {
    if (auto* last = std::get_if<std::string>(&children.back().value)) {
      last->append(normalised);
      return;
    }
  }
  children.push_back(Node{std::string(normalised)});
}

quom::Result<void, source::Error> Reader::start_tag() {
  const size_t at = pos_;
  size_t i = at + 1;
  if (i == text_.size()) {
    return at_line(line_of(at), "syntax error: tag not closed: `>` not found before end of input");
  }
  if (!is_name_start(text_[i])) {
    return at_line(line_of(at), "syntax error: unknown or missed symbol in markup");
  }
  while (i < text_.size() && is_name_char(text_[i])) ++i;
  if (++elements_ > max_elements_) return whole(bounds::kTooManyXmlElements);
  Element e;
  e.name = std::string(text_.substr(at + 1, i - at - 1));
  e.line = line_of(at);
  e.start = e.end = at;
  pos_ = i;
  bool empty = false;
  QUOM_TRY(attribute_list(e, e.line, empty));
  if (empty) {
    e.end = pos_;
    return finish(std::move(e));
  }
  if (open_.size() == kMaxOpen) return whole("the XML is nested too deeply");
  open_.push_back(std::move(e));
  return {};
}

// Reads the attributes from pos_ to just past the tag's ">" or "/>".
quom::Result<void, source::Error> Reader::attribute_list(Element& e, size_t line, bool& empty) {
  constexpr std::string_view kUnclosed =
      "syntax error: tag not closed: `>` not found before end of input";
  const size_t n = text_.size();
  key_offsets_.clear();
  std::unordered_map<std::string_view, size_t> keys;  // used past kLinearAttributeScan
  // The name ends where white space, ">" or "/" begins; between attributes none is needed.
  if (pos_ < n && !is_space(text_[pos_]) && text_[pos_] != '>' && text_[pos_] != '/') {
    return at_line(line, "syntax error: unknown or missed symbol in markup");
  }
  while (true) {
    while (pos_ < n && is_space(text_[pos_])) ++pos_;
    if (pos_ == n) return at_line(line, kUnclosed);
    const char c = text_[pos_];
    if (c == '>') {
      ++pos_;
      return {};
    }
    if (c == '/') {
      if (pos_ + 1 == n) return at_line(line, kUnclosed);
      if (text_[pos_ + 1] == '>') {
        pos_ += 2;
        empty = true;
        return {};
      }
      return at_line(line, fmt::format("position {}: attribute name expected", pos_));
    }
    if (!is_name_start(c)) {
      return at_line(line, fmt::format("position {}: attribute name expected", pos_));
    }
    const size_t key_at = pos_;
    while (pos_ < n && is_name_char(text_[pos_])) ++pos_;
    std::string_view key = text_.substr(key_at, pos_ - key_at);
    while (pos_ < n && is_space(text_[pos_])) ++pos_;
    if (pos_ == n) return at_line(line, kUnclosed);
    if (text_[pos_] != '=') {
      return at_line(line,
                     fmt::format("position {}: attribute key must be directly followed by `=` or "
                                 "space",
                                 pos_));
    }
    ++pos_;
    while (pos_ < n && is_space(text_[pos_])) ++pos_;
    if (pos_ == n) return at_line(line, kUnclosed);
    const char quote = text_[pos_];
    if (quote == '>' || quote == '/') {
      return at_line(line,
                     fmt::format("position {}: `=` must be followed by an attribute value", pos_));
    }
    if (quote != '"' && quote != '\'') {
      return at_line(
          line, fmt::format("position {}: attribute value must be enclosed in `\"` or `'`", pos_));
    }
    const size_t value_at = pos_ + 1;
    const size_t close = text_.find(quote, value_at);
    if (close == std::string_view::npos) {
      return at_line(line, fmt::format("position {}: missing closing quote `{}` in attribute value",
                                       pos_, quote));
    }
    std::string_view raw = text_.substr(value_at, close - value_at);
    pos_ = close + 1;

    // A name given twice: report it at the second, with the first.
    std::optional<size_t> previous;
    if (e.attributes.size() < kLinearAttributeScan) {
      for (size_t k = 0; k < e.attributes.size(); ++k) {
        if (e.attributes[k].first == key) previous = key_offsets_[k];
      }
    } else {
      if (keys.empty()) {
        for (size_t k = 0; k < e.attributes.size(); ++k) {
          keys.emplace(text_.substr(key_offsets_[k], e.attributes[k].first.size()),
                       key_offsets_[k]);
        }
      }
      auto [it, inserted] = keys.emplace(key, key_at);
      if (!inserted) previous = it->second;
    }
    if (previous) {
      return at_line(line, fmt::format("position {}: duplicated attribute, previous declaration "
                                       "at position {}",
                                       key_at, *previous));
    }
    std::string value = QUOM_TRY(attribute_value(raw, line));
    key_offsets_.push_back(key_at);
    e.attributes.emplace_back(std::string(key), std::move(value));
  }
}

// The normalised value: literal tab, line feed and carriage return (a carriage return line feed
// pair counting as one line end) read as a space, references replaced.
quom::Result<std::string, source::Error> Reader::attribute_value(std::string_view raw,
                                                                 size_t line) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\t' || c == '\n') {
      out.push_back(' ');
    } else if (c == '\r') {
      out.push_back(' ');
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else if (c == '&') {
      const size_t semi = reference_end(raw, i);
      if (semi == std::string_view::npos) return at_line(line, kUnclosedReference);
      std::string_view name = raw.substr(i + 1, semi - i - 1);
      std::optional<char32_t> r = resolve_reference(name);
      if (!r) return at_line(line, fmt::format("&{}; is not a character", name));
      xml_chars::append_utf8(out, *r);
      i = semi;
    } else {
      out.push_back(c);
    }
  }
  if (xml_chars::has_control(out)) {
    return at_line(line, "attributes cannot hold XML control characters");
  }
  return out;
}

quom::Result<void, source::Error> Reader::end_tag() {
  const size_t at = pos_;
  const size_t close = text_.find('>', at + 2);
  if (close == std::string_view::npos) {
    return at_line(line_of(at), "syntax error: tag not closed: `>` not found before end of input");
  }
  std::string_view name = text_.substr(at + 2, close - at - 2);
  while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
  pos_ = close + 1;
  if (open_.empty()) {
    return at_line(
        line_of(at),
        fmt::format("ill-formed document: close tag `</{}>` does not match any open tag", name));
  }
  if (name != open_.back().name) {
    return at_line(line_of(at), fmt::format("ill-formed document: expected `</{}>`, but `</{}>` "
                                            "was found",
                                            open_.back().name, name));
  }
  Element e = std::move(open_.back());
  open_.pop_back();
  e.end = pos_;
  return finish(std::move(e));
}

// A finished element joins its parent, or becomes the root.
quom::Result<void, source::Error> Reader::finish(Element e) {
  if (!open_.empty()) {
    open_.back().children.push_back(Node{std::move(e)});
    return {};
  }
  if (root_) return at_line(e.line, "the XML has one root");
  root_ = std::move(e);
  return {};
}

}  // namespace xml_reader_local
}  // namespace

quom::Result<Element, source::Error> parse(std::string_view text, bool bounded) {
  const uint64_t max = bounded ? bounds::kXmlElements : std::numeric_limits<uint64_t>::max();
  return xml_reader_local::Reader(text, max).run();
}

}  // namespace tessavant::engine::xml
