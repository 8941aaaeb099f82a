#include "engine/flow.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "base/panic.h"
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
  // Most source ids fail on their first two characters; every paragraph's may be asked.
  if (id.size() < 4 || id[0] != 'p' ||
      !((id[1] >= '0' && id[1] <= '9') || (id[1] >= 'a' && id[1] <= 'f'))) {
    return false;
  }
  auto hex = [](std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
  };
  const size_t dash = id.find('-');
  return dash != std::string_view::npos && hex(id.substr(1, dash - 1)) && hex(id.substr(dash + 1));
}

// Gives the paragraphs their ids in body order. A well-formed source id is taken unless an earlier
// paragraph has it or it is the derived id of another paragraph; otherwise the paragraph is known
// by its newline (the last character for a last paragraph without one). So ids never repeat, even
// when an editor copied a newline's marks, "pid" included, onto another paragraph, and a source id
// never shadows a newline's own. `known[i]`, when set, is paragraph i's derived id already found;
// the others are looked up in `text` (REQUIRES: not null then).
void flow_assign_ids(const quom::TextHandler* text, const std::vector<const std::string*>& known,
                     Body& body) {
  std::vector<Paragraph>& out = body.paragraphs;
  std::vector<std::string> found(out.size());  // derived ids looked up so far, by paragraph
  auto derived = [&](size_t i) -> const std::string& {
    if (known[i] != nullptr) return *known[i];
    if (found[i].empty()) {
      QUOM_CHECK(text != nullptr);
      const uint64_t end = out[i].start + out[i].len;
      const bool by_last_char = body.open_end && i + 1 == out.size();
      found[i] = paragraph_id(*text, by_last_char ? (end == 0 ? 0 : end - 1) : end);
    }
    return found[i];
  };
  // Whether a source id is its own paragraph's derived id: then it is no other paragraph's (no
  // two characters share an operation id), as when undo brings a line end back with its id.
  auto own = [&](size_t i) {
    const std::string& pid = body.pids[i];
    return !pid.empty() && flow_derived_form(pid) && derived(i) == pid;
  };
  // When every source id is its own paragraph's derived id (as once all are stored), every id is
  // a derived one and none can repeat: no set of the ids given is needed.
  bool all_own = true;
  for (size_t i = 0; i < out.size() && all_own; ++i) all_own = body.pids[i].empty() || own(i);
  if (all_own) {
    for (size_t i = 0; i < out.size(); ++i) {
      if (out[i].id != derived(i)) out[i].id = derived(i);
    }
    body.derived.assign(out.size(), true);
    return;
  }
  // Only a source id of the derived form that is not its own needs every paragraph's derived id;
  // such ids are rare. Copies, and each paragraph's own judged before its id is given: a known
  // derived id can be the paragraph's id itself, which the loop replaces with its source id.
  std::unordered_set<std::string> derived_ids;
  for (size_t i = 0; i < out.size(); ++i) {
    const std::string& pid = body.pids[i];
    if (pid.empty() || !flow_derived_form(pid) || own(i)) continue;
    for (size_t j = 0; j < out.size(); ++j) derived_ids.insert(derived(j));
    break;
  }
  body.derived.assign(out.size(), false);
  std::unordered_set<std::string_view> taken;  // views of the ids of `out` given so far
  taken.reserve(out.size());
  for (size_t i = 0; i < out.size(); ++i) {
    const std::string& pid = body.pids[i];
    const bool own_id = own(i);
    const bool usable =
        !pid.empty() && !taken.contains(pid) && (!derived_ids.contains(pid) || own_id);
    out[i].id = usable ? pid : derived(i);
    // A source id equal to the derived one counts as derived: it is the same text either way.
    body.derived[i] = !usable || own_id;
    taken.insert(out[i].id);
  }
}

// Splits `runs`, the text from body position `start` on, into paragraphs appended to `body`, with
// their source ids; returns what follows the last newline (empty when the runs end with one).
Paragraph flow_split(const std::vector<quom::TextDelta>& runs, uint64_t start, Body& body) {
  Paragraph current;
  current.start = start;
  uint64_t position = start;  // body position of the next character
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
      body.pids.push_back(pid != nullptr && source::is_valid_id(*pid) ? *pid : std::string());
      position += 1;
      body.paragraphs.push_back(std::move(current));
      current = Paragraph{};
      current.start = position;
    }
  }
  return current;
}

// Ends a body whose text has been split: a last paragraph without a newline is known by its last
// character, and an empty body is one empty paragraph.
void flow_close(Paragraph rest, Body& body) {
  body.open_end = !rest.text.empty() || body.paragraphs.empty();
  if (body.open_end) {
    body.paragraphs.push_back(std::move(rest));
    body.pids.emplace_back();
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
  return paragraph_id(*cursor->id);
}

std::string paragraph_id(const quom::ID& character) {
  char id[1 + 16 + 1 + 8];
  char* end = id;
  *end++ = 'p';
  end = flow_put_hex(end, character.peer);
  *end++ = '-';
  end = flow_put_hex(end, static_cast<uint32_t>(character.counter));
  return std::string(id, end);
}

std::vector<Paragraph> paragraphs(const quom::TextHandler& text) {
  return read(text).paragraphs;
}

Body read(const quom::TextHandler& text) {
  Body body;
  flow_close(flow_split(text.get_delta(), 0, body), body);
  flow_assign_ids(&text, std::vector<const std::string*>(body.paragraphs.size()), body);
  return body;
}

Body read_of(std::vector<Paragraph> paragraphs, std::vector<std::string> pids,
             std::span<const std::string> derived) {
  QUOM_CHECK(paragraphs.size() == pids.size() && paragraphs.size() == derived.size());
  Body body;
  body.paragraphs = std::move(paragraphs);
  body.pids = std::move(pids);
  std::vector<const std::string*> known;
  known.reserve(derived.size());
  for (const std::string& id : derived) known.push_back(&id);
  flow_assign_ids(nullptr, known, body);
  return body;
}

namespace {

// reread, the paragraphs kept taken from `before` (moved when `Before` is Body, an rvalue).
template <class Before>
Body flow_reread(const quom::TextHandler& text, Before&& before, uint64_t from, uint64_t to,
                 int64_t shift) {
  constexpr bool kMove = !std::is_lvalue_reference_v<Before>;
  auto& old = before.paragraphs;
  // A paragraph holds the positions from its start to its newline, both included.
  auto holding = [&](uint64_t position) {
    const auto it = std::partition_point(
        old.begin(), old.end(), [&](const Paragraph& p) { return p.start + p.len < position; });
    return std::min<size_t>(it - old.begin(), old.size() - 1);
  };
  const size_t first = holding(from);
  const size_t last = holding(to);
  const bool to_the_end = last + 1 == old.size();
  const uint64_t old_end =
      to_the_end ? old[last].start + old[last].len + !before.open_end : old[last + 1].start;
  const uint64_t region_start = old[first].start;
  const auto new_end = static_cast<uint64_t>(static_cast<int64_t>(old_end) + shift);
  auto region = text.slice_delta(region_start, new_end, quom::richtext::PosType::kUnicode);
  if (!region.ok()) return read(text);

  Body body;
  body.paragraphs.reserve(old.size());
  body.pids.reserve(old.size());
  // Which paragraphs' derived ids are known: their kept ids, once the list is complete.
  std::vector<bool> known_derived;
  known_derived.reserve(old.size());
  auto keep = [&](size_t i, int64_t by) {
    if constexpr (kMove) {
      body.paragraphs.push_back(std::move(old[i]));
      body.pids.push_back(std::move(before.pids[i]));
    } else {
      body.paragraphs.push_back(old[i]);
      body.pids.push_back(before.pids[i]);
    }
    Paragraph& kept = body.paragraphs.back();
    kept.start = static_cast<uint64_t>(static_cast<int64_t>(kept.start) + by);
    known_derived.push_back(before.derived[i]);
  };
  for (size_t i = 0; i < first; ++i) keep(i, 0);
  Paragraph rest = flow_split(*region, region_start, body);
  known_derived.resize(body.paragraphs.size(), false);
  if (to_the_end) {
    flow_close(std::move(rest), body);
    known_derived.resize(body.paragraphs.size(), false);
  } else {
    // The region ends with the newline before an untouched paragraph.
    if (!rest.text.empty()) return read(text);
    for (size_t i = last + 1; i < old.size(); ++i) keep(i, shift);
    body.open_end = before.open_end;
  }
  std::vector<const std::string*> known(body.paragraphs.size());
  for (size_t i = 0; i < known.size(); ++i) {
    if (known_derived[i]) known[i] = &body.paragraphs[i].id;
  }
  flow_assign_ids(&text, known, body);
  return body;
}

}  // namespace

std::optional<Part> reread_part(const quom::TextHandler& text, const Body& before, uint64_t from,
                                uint64_t to, int64_t shift) {
  const std::vector<Paragraph>& old = before.paragraphs;
  if (old.empty() || before.derived.size() != old.size() || before.pids.size() != old.size()) {
    return std::nullopt;
  }
  // As flow_reread finds the paragraphs holding the range.
  auto holding = [&](uint64_t position) {
    const auto it = std::partition_point(
        old.begin(), old.end(), [&](const Paragraph& p) { return p.start + p.len < position; });
    return std::min<size_t>(it - old.begin(), old.size() - 1);
  };
  Part part;
  part.first = holding(from);
  const size_t last = holding(to);
  part.old_end = last + 1;
  part.shift = shift;
  // While no source id of the derived form is another paragraph's, a source id is taken by the
  // first paragraph that has it (flow_assign_ids), and the rest is known by its derived id.
  auto foreign = [](const std::string& pid, bool own) {
    return !pid.empty() && !own && flow_derived_form(pid);
  };
  // A kept paragraph's own id is looked up, not taken from its flag: it holds for the read it
  // came from, and the characters past the part moved by `shift`.
  for (size_t i = 0; i < old.size(); ++i) {
    const std::string& pid = before.pids[i];
    if ((i >= part.first && i < part.old_end) || pid.empty() || !flow_derived_form(pid)) continue;
    const uint64_t end = old[i].start + old[i].len;
    const bool by_last_char = before.open_end && i + 1 == old.size();
    const int64_t at = static_cast<int64_t>(by_last_char ? (end == 0 ? 0 : end - 1) : end) +
                       (i >= part.old_end ? shift : 0);
    if (paragraph_id(text, static_cast<uint64_t>(at)) != pid) return std::nullopt;
  }
  const bool to_the_end = part.old_end == old.size();
  const uint64_t old_end =
      to_the_end ? old[last].start + old[last].len + !before.open_end : old[last + 1].start;
  const uint64_t region_start = old[part.first].start;
  const auto new_end = static_cast<uint64_t>(static_cast<int64_t>(old_end) + shift);
  auto region = text.slice_delta(region_start, new_end, quom::richtext::PosType::kUnicode);
  if (!region.ok()) return std::nullopt;
  Body& body = part.body;
  Paragraph rest = flow_split(*region, region_start, body);
  if (to_the_end) {
    // As flow_close, of the whole body: empty only when nothing comes before the part either.
    body.open_end = !rest.text.empty() || (part.first == 0 && body.paragraphs.empty());
    if (body.open_end) {
      body.paragraphs.push_back(std::move(rest));
      body.pids.emplace_back();
    }
  } else if (!rest.text.empty()) {
    return std::nullopt;
  }
  // The source ids the part and the paragraphs it replaced hold: a kept paragraph after the part
  // holding one of them may have taken or lost it.
  std::vector<std::string_view> held;
  for (size_t i = part.first; i < part.old_end; ++i) {
    if (!before.pids[i].empty()) held.push_back(before.pids[i]);
  }
  const size_t n = body.paragraphs.size();
  body.derived.assign(n, true);
  for (size_t i = 0; i < n; ++i) {
    Paragraph& p = body.paragraphs[i];
    const uint64_t end = p.start + p.len;
    const bool by_last_char = body.open_end && i + 1 == n;
    std::string derived = paragraph_id(text, by_last_char ? (end == 0 ? 0 : end - 1) : end);
    const std::string& pid = body.pids[i];
    const bool own = !pid.empty() && pid == derived;
    if (foreign(pid, own)) return std::nullopt;
    bool usable = !pid.empty();
    if (usable && !own) {
      held.push_back(pid);
      for (size_t j = 0; j < part.first && usable; ++j) usable = before.pids[j] != pid;
      for (size_t j = 0; j < i && usable; ++j) usable = body.pids[j] != pid;
    }
    p.id = usable ? pid : std::move(derived);
    body.derived[i] = !usable || own;
  }
  if (!held.empty()) {
    for (size_t i = part.old_end; i < old.size(); ++i) {
      const std::string& pid = before.pids[i];
      if (!pid.empty() && std::find(held.begin(), held.end(), pid) != held.end()) {
        return std::nullopt;
      }
    }
  }
  return part;
}

Body splice(Body before, Part part) {
  const auto at = static_cast<std::ptrdiff_t>(part.first);
  const auto old_end = static_cast<std::ptrdiff_t>(part.old_end);
  for (size_t i = part.old_end; i < before.paragraphs.size(); ++i) {
    Paragraph& p = before.paragraphs[i];
    p.start = static_cast<uint64_t>(static_cast<int64_t>(p.start) + part.shift);
  }
  auto put = [&](auto& into, auto& from) {
    into.erase(into.begin() + at, into.begin() + old_end);
    into.insert(into.begin() + at, std::make_move_iterator(from.begin()),
                std::make_move_iterator(from.end()));
  };
  if (part.old_end == before.paragraphs.size()) before.open_end = part.body.open_end;
  put(before.paragraphs, part.body.paragraphs);
  put(before.pids, part.body.pids);
  put(before.derived, part.body.derived);
  return before;
}

Body reread(const quom::TextHandler& text, const Body& before, uint64_t from, uint64_t to,
            int64_t shift) {
  return flow_reread(text, before, from, to, shift);
}

Body reread(const quom::TextHandler& text, Body&& before, uint64_t from, uint64_t to,
            int64_t shift) {
  return flow_reread(text, std::move(before), from, to, shift);
}

}  // namespace tessavant::engine::flow
