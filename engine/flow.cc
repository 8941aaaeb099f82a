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

// A derived id's form, "p", hexadecimal, "-", hexadecimal: the only source ids that can be another
// paragraph's derived id.
bool flow_derived_form(std::string_view id) {
  auto hex = [](std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
  };
  const size_t dash = id.find('-');
  return id.size() > 1 && id[0] == 'p' && dash != std::string_view::npos &&
         hex(id.substr(1, dash - 1)) && hex(id.substr(dash + 1));
}

// Gives the paragraphs their ids in body order. A well-formed source id is taken unless an earlier
// paragraph has it or it is the derived id of another paragraph; otherwise the paragraph is known
// by its newline (the last character for a last paragraph without one). So ids never repeat, even
// when an editor copied a newline's marks, "pid" included, onto another paragraph, and a source id
// never shadows a newline's own.
void flow_assign_ids(const quom::TextHandler& text, bool open_end,
                     const std::vector<const std::string*>& pids, std::vector<Paragraph>& out) {
  auto derived = [&](size_t i) {
    const uint64_t end = out[i].start + out[i].len;
    const bool by_last_char = open_end && i + 1 == out.size();
    return paragraph_id(text, by_last_char ? (end == 0 ? 0 : end - 1) : end);
  };
  // Only a source id of the derived form needs every paragraph's derived id; such ids are rare.
  std::vector<std::string> all_derived;
  std::unordered_set<std::string_view> derived_ids;
  for (const std::string* pid : pids) {
    if (pid == nullptr || !flow_derived_form(*pid)) continue;
    all_derived.reserve(out.size());
    for (size_t i = 0; i < out.size(); ++i) all_derived.push_back(derived(i));
    derived_ids.insert(all_derived.begin(), all_derived.end());
    break;
  }
  std::unordered_set<std::string_view> taken;  // views of the ids of `out` given so far
  taken.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    const std::string* pid = pids[i];
    const bool usable =
        pid != nullptr && !taken.contains(*pid) &&
        (all_derived.empty() || !derived_ids.contains(*pid) || all_derived[i] == *pid);
    if (usable) {
      out[i].id = *pid;
    } else {
      out[i].id = all_derived.empty() ? derived(i) : all_derived[i];
    }
    taken.insert(out[i].id);
  }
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
  std::vector<Paragraph> out;
  std::vector<const std::string*> pids;  // per paragraph: its well-formed source id, or null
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
      pids.push_back(pid != nullptr && source::is_valid_id(*pid) ? pid : nullptr);
      position += 1;
      out.push_back(std::move(current));
      current = Paragraph{};
      current.start = position;
    }
  }
  // A last paragraph without a newline is known by its last character.
  const bool open_end = !current.text.empty() || out.empty();
  if (open_end) {
    out.push_back(std::move(current));
    pids.push_back(nullptr);
  }
  flow_assign_ids(text, open_end, pids, out);
  return out;
}

}  // namespace tessavant::engine::flow
