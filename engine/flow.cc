#include "engine/flow.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "engine/source.h"
#include "quom-internal/handler/text_handler.h"

namespace tessavant::engine::flow {
namespace {

// Names by enumerator; an empty name is the default that is never stored.
constexpr std::array<std::string_view, 3> kFamilyNames = {"sans", "serif", "mono"};
constexpr std::array<std::string_view, 5> kStyleNames = {"", "title", "h1", "h2", "h3"};
constexpr std::array<std::string_view, 3> kListNames = {"", "bullet", "number"};
constexpr std::array<std::string_view, 4> kAlignNames = {"", "center", "end", "justify"};

template <class E, size_t N>
std::string_view flow_name(const std::array<std::string_view, N>& names, E e) {
  return names[static_cast<size_t>(e)];
}

// The enumerator whose (non-empty) name `value` holds as a String.
template <class E, size_t N>
std::optional<E> flow_enum_of(const std::array<std::string_view, N>& names,
                              const quom::QuomValue* value) {
  const auto* s = value == nullptr ? nullptr : value->get_if<quom::QuomStringValue>();
  if (s == nullptr || s->str().empty()) return std::nullopt;
  for (size_t i = 0; i < N; ++i) {
    if (names[i] == s->str()) return static_cast<E>(i);
  }
  return std::nullopt;
}

std::optional<quom::QuomValue> flow_named_value(std::string_view name) {
  if (name.empty()) return std::nullopt;
  return quom::QuomValue(name);
}

const quom::QuomValue* flow_lookup(const quom::QuomMap* attributes, std::string_view key) {
  if (attributes == nullptr) return nullptr;
  auto it = attributes->find(key);
  return it == attributes->end() ? nullptr : &it->second;
}

bool flow_flag(const quom::QuomValue* v) {
  const bool* b = v->get_if<bool>();
  return b != nullptr && *b;
}

// An I64, or a Double truncated toward zero (saturating at the 64-bit limits); none for any other
// value and for NaN, which has no integer part.
std::optional<int64_t> flow_integer(const quom::QuomValue* v) {
  if (v == nullptr) return std::nullopt;
  if (const auto* i = v->get_if<int64_t>()) return *i;
  const auto* d = v->get_if<double>();
  if (d == nullptr || std::isnan(*d)) return std::nullopt;
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (*d >= kLimit) return std::numeric_limits<int64_t>::max();
  if (*d <= -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(*d);
}

const std::string* flow_string(const quom::QuomValue* v) {
  const auto* s = v == nullptr ? nullptr : v->get_if<quom::QuomStringValue>();
  return s == nullptr ? nullptr : &s->get();
}

// Lower-case hexadecimal without leading zeros at `out`; returns the end. Once per paragraph, so
// kept off the formatter.
char* flow_put_hex(char* out, uint64_t v) {
  char digits[16];
  int n = 0;
  do {
    digits[n++] = "0123456789abcdef"[v & 15];
    v >>= 4;
  } while (v != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

uint64_t flow_code_points(std::string_view utf8) {
  uint64_t n = 0;
  for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::string_view Mark::key() const {
  constexpr std::array<std::string_view, 8> kKeys = {"bold", "italic", "underline", "strike",
                                                     "link", "color",  "family",    "size"};
  return kKeys[kind.index()];
}

std::optional<quom::QuomValue> Mark::value() const {
  struct Visit {
    std::optional<quom::QuomValue> flag(bool on) const {
      if (!on) return std::nullopt;
      return quom::QuomValue(true);
    }
    std::optional<quom::QuomValue> operator()(const Bold& m) const { return flag(m.on); }
    std::optional<quom::QuomValue> operator()(const Italic& m) const { return flag(m.on); }
    std::optional<quom::QuomValue> operator()(const Underline& m) const { return flag(m.on); }
    std::optional<quom::QuomValue> operator()(const Strike& m) const { return flag(m.on); }
    std::optional<quom::QuomValue> operator()(const Link& m) const {
      if (!m.target) return std::nullopt;
      return quom::QuomValue(*m.target);
    }
    std::optional<quom::QuomValue> operator()(const Color& m) const {
      if (!m.color) return std::nullopt;
      return quom::QuomValue(m.color->to_string());
    }
    std::optional<quom::QuomValue> operator()(const Family& m) const {
      if (!m.family) return std::nullopt;
      return quom::QuomValue(flow_name(kFamilyNames, *m.family));
    }
    std::optional<quom::QuomValue> operator()(const Size& m) const {
      if (!m.points) return std::nullopt;
      return quom::QuomValue(static_cast<int64_t>(*m.points));
    }
  };
  return std::visit(Visit{}, kind);
}

std::array<Mark, 8> Marks::all() const {
  return {Mark::Bold{bold}, Mark::Italic{italic}, Mark::Underline{underline}, Mark::Strike{strike},
          Mark::Link{link}, Mark::Color{color},   Mark::Family{family},       Mark::Size{size}};
}

std::array<std::pair<std::string_view, std::optional<quom::QuomValue>>, 4> Block::values() const {
  std::optional<quom::QuomValue> level;
  if (indent != 0) level = quom::QuomValue(static_cast<int64_t>(indent));
  return {{{"style", flow_named_value(flow_name(kStyleNames, style))},
           {"list", flow_named_value(flow_name(kListNames, list))},
           {"indent", std::move(level)},
           {"align", flow_named_value(flow_name(kAlignNames, align))}}};
}

quom::StyleConfigMap text_styles() {
  quom::StyleConfigMap rules;
  for (const char* key : {"bold", "italic", "underline", "strike", "color", "family", "size"}) {
    rules.insert(quom::InternalString(key), quom::StyleConfig{quom::StyleExpand::kAfter});
  }
  for (const char* key : {"link", "style", "list", "indent", "align", "pid"}) {
    rules.insert(quom::InternalString(key), quom::StyleConfig{quom::StyleExpand::kNone});
  }
  return rules;
}

std::pair<Marks, Block> read_attributes(const quom::QuomMap* attributes) {
  std::pair<Marks, Block> out;
  if (attributes == nullptr) return out;
  Marks& m = out.first;
  Block& b = out.second;
  // One walk over the few entries a run has, rather than a lookup per key.
  for (const auto& [key, value] : *attributes) {
    const quom::QuomValue* v = &value;
    if (key == "bold") {
      m.bold = flow_flag(v);
    } else if (key == "italic") {
      m.italic = flow_flag(v);
    } else if (key == "underline") {
      m.underline = flow_flag(v);
    } else if (key == "strike") {
      m.strike = flow_flag(v);
    } else if (key == "size") {
      if (auto size = flow_integer(v); size && *size >= 0 && *size <= 65535) {
        m.size = static_cast<uint16_t>(*size);
      }
    } else if (key == "link") {
      if (const std::string* link = flow_string(v)) m.link = *link;
    } else if (key == "color") {
      if (const std::string* color = flow_string(v)) m.color = geometry::Color::parse(*color);
    } else if (key == "family") {
      m.family = flow_enum_of<Family>(kFamilyNames, v);
    } else if (key == "style") {
      b.style = flow_enum_of<Style>(kStyleNames, v).value_or(Style::kBody);
    } else if (key == "list") {
      b.list = flow_enum_of<List>(kListNames, v).value_or(List::kNone);
    } else if (key == "indent") {
      if (auto indent = flow_integer(v)) {
        b.indent = static_cast<uint8_t>(std::clamp<int64_t>(*indent, 0, 8));
      }
    } else if (key == "align") {
      b.align = flow_enum_of<Align>(kAlignNames, v).value_or(Align::kStart);
    }
  }
  return out;
}

std::string paragraph_id(const quom::TextHandler& text, uint64_t position) {
  std::optional<quom::Cursor> cursor =
      text.get_cursor_internal(position, quom::Side::kMiddle, true);
  if (!cursor || !cursor->id) return "empty";
  char id[1 + 16 + 1 + 8];
  char* end = id;
  *end++ = 'p';
  end = flow_put_hex(end, cursor->id->peer);
  *end++ = '-';
  end = flow_put_hex(end, static_cast<uint32_t>(cursor->id->counter));
  return std::string(id, end);
}

std::vector<Paragraph> paragraphs(const quom::TextHandler& text) {
  const std::vector<quom::TextDelta> runs = text.get_delta();
  // One pass over the bytes for the number of paragraphs spares the moves of a growing result.
  size_t newlines = 0;
  for (const quom::TextDelta& run : runs) {
    if (const auto* insert = std::get_if<quom::TextDelta::Insert>(&run.variant)) {
      newlines +=
          static_cast<size_t>(std::count(insert->insert.begin(), insert->insert.end(), '\n'));
    }
  }
  std::vector<Paragraph> out;
  out.reserve(newlines + 1);
  // Every id handed out so far: a source id is honoured only once, so ids stay unique even when
  // an editor copied a newline's marks, "pid" included, onto another paragraph. The views point
  // into `out`, which never grows past its reserve.
  std::unordered_set<std::string_view> ids;
  ids.reserve(newlines);
  Paragraph current;
  uint64_t position = 0;  // body position of the next character
  for (const quom::TextDelta& run : runs) {
    const auto* insert = std::get_if<quom::TextDelta::Insert>(&run.variant);
    if (insert == nullptr) continue;
    const quom::QuomMap* attributes = insert->attributes ? &*insert->attributes : nullptr;
    auto [marks, block] = read_attributes(attributes);
    std::string_view rest = insert->insert;
    while (!rest.empty()) {
      const size_t newline = rest.find('\n');
      const std::string_view piece = rest.substr(0, newline);
      if (!piece.empty()) {
        const size_t begin = current.text.size();
        current.text += piece;
        const uint64_t n = flow_code_points(piece);
        current.len += n;
        position += n;
        if (!current.spans.empty() && current.spans.back().marks == marks &&
            current.spans.back().range.end == begin) {
          current.spans.back().range.end = current.text.size();
        } else {
          current.spans.push_back(Span{marks, ByteRange{begin, current.text.size()}});
        }
      }
      if (newline == std::string_view::npos) break;
      rest.remove_prefix(newline + 1);

      current.marks = marks;
      current.block = block;
      const std::string* pid = flow_string(flow_lookup(attributes, "pid"));
      if (pid != nullptr && source::is_valid_id(*pid) && !ids.contains(*pid)) {
        current.id = *pid;
      } else {
        current.id = paragraph_id(text, position);
      }
      position += 1;
      const uint64_t next = position;
      out.push_back(std::move(current));
      ids.insert(out.back().id);
      current = Paragraph{};
      current.start = next;
    }
  }
  if (current.text.empty() && !out.empty()) return out;
  current.id = paragraph_id(text, position == 0 ? 0 : position - 1);
  out.push_back(std::move(current));
  return out;
}

}  // namespace tessavant::engine::flow
