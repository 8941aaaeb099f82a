// The load's fill of a new body. What it makes is what the reconcile makes on that body, step by
// step:
// - Characters: the whole-text diff of the body's one newline against the written text (which
//   ends in a newline) is a single insertion, before the newline or, when the text starts with an
//   empty paragraph, after it.
// - Marks, paragraph by paragraph: as the body's paragraphs then read with no marks, each run's
//   marks other than the defaults (style_as), all four block keys when the block is not the
//   default (set_block), the newline's marks other than the defaults, and "pid" when the written
//   id differs from the newline's own id.
#include "engine/flow_fill.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/panic.h"
#include "engine/flow.h"
#include "engine/flow_reconcile.h"
#include "engine/internal/flow_text_edits.h"
#include "engine/xml_chars.h"
#include "quom-internal/handler/text_handler.h"

namespace tessavant::engine::xml {
namespace {

using quom::QuomError;
using quom::TextHandler;
using quom::richtext::PosType;

// Whether `text` is the body of a new document: one newline, no marks.
bool is_new_body(const TextHandler& text) {
  if (text.len_unicode() != 1) return false;
  const std::vector<quom::TextDelta> delta = text.get_delta();
  if (delta.size() != 1) return false;
  const auto* insert = std::get_if<quom::TextDelta::Insert>(&delta.front().variant);
  return insert != nullptr && insert->insert == "\n" &&
         (!insert->attributes || insert->attributes->empty());
}

// The keys of the marks a fill makes, interned once.
enum class Key : uint8_t {
  kBold,
  kItalic,
  kUnderline,
  kStrike,
  kLink,
  kColor,
  kFamily,
  kSize,
  kStyle,
  kList,
  kIndent,
  kAlign,
  kPid
};
const quom::InternalString& interned(Key key) {
  static const auto* const kKeys = new std::array<quom::InternalString, 13>{
      quom::InternalString("bold"),      quom::InternalString("italic"),
      quom::InternalString("underline"), quom::InternalString("strike"),
      quom::InternalString("link"),      quom::InternalString("color"),
      quom::InternalString("family"),    quom::InternalString("size"),
      quom::InternalString("style"),     quom::InternalString("list"),
      quom::InternalString("indent"),    quom::InternalString("align"),
      quom::InternalString("pid")};
  return (*kKeys)[static_cast<size_t>(key)];
}
const quom::InternalString& interned(std::string_view key) {
  for (uint8_t k = 0; k <= static_cast<uint8_t>(Key::kPid); ++k) {
    const quom::InternalString& out = interned(static_cast<Key>(k));
    if (out.str() == key) return out;
  }
  QUOM_PANIC("a fill marks only the flow keys");
}

void add(std::vector<TextHandler::MarkRange>& out, uint64_t start, uint64_t end,
         const quom::InternalString& key, const quom::QuomValue& value) {
  TextHandler::MarkRange& m = out.emplace_back();
  m.start = start;
  m.end = end;
  m.key = key;
  m.value = value;
}

// The values of the run marks, each made once as flow::Mark::value makes it: a document's runs
// repeat a few families, sizes, colours and links thousands of times, and a text value made
// once is one shared string.
class RunValues {
 public:
  const quom::QuomValue& on() const { return on_; }
  const quom::QuomValue& link(const std::string& target) {
    return last(links_, target, [&] { return quom::QuomValue(target); });
  }
  const quom::QuomValue& color(const geometry::Color& color) {
    return last(colors_, color, [&] { return *flow::Mark{flow::Mark::Color{color}}.value(); });
  }
  const quom::QuomValue& size(uint16_t points) {
    return last(sizes_, points, [&] { return *flow::Mark{flow::Mark::Size{points}}.value(); });
  }
  const quom::QuomValue& family(flow::Family family) {
    std::optional<quom::QuomValue>& value = families_[static_cast<size_t>(family)];
    if (!value) value = flow::Mark{flow::Mark::Family{family}}.value();
    return *value;
  }

 private:
  // The value of the last `field` seen, made anew when the field differs.
  template <class Field, class Make>
  static const quom::QuomValue& last(std::optional<std::pair<Field, quom::QuomValue>>& memo,
                                     const Field& field, Make make) {
    if (!memo || !(memo->first == field)) memo.emplace(field, make());
    return memo->second;
  }

  quom::QuomValue on_{true};
  std::optional<std::pair<std::string, quom::QuomValue>> links_;
  std::optional<std::pair<geometry::Color, quom::QuomValue>> colors_;
  std::optional<std::pair<uint16_t, quom::QuomValue>> sizes_;
  std::array<std::optional<quom::QuomValue>, 3> families_;
};

// The marks of style_as over a range of the new body, which holds none: every mark other than
// the default, in the order of flow::Mark::Kind.
quom::Result<void, QuomError> add_run_marks(std::vector<TextHandler::MarkRange>& out,
                                            RunValues& values, uint64_t start, uint64_t end,
                                            const flow::Marks& marks) {
  if (marks == flow::Marks{}) return {};  // most runs and newlines: nothing to mark
  const auto put = [&](Key key, const quom::QuomValue& value) {
    add(out, start, end, interned(key), value);
  };
  if (marks.bold) put(Key::kBold, values.on());
  if (marks.italic) put(Key::kItalic, values.on());
  if (marks.underline) put(Key::kUnderline, values.on());
  if (marks.strike) put(Key::kStrike, values.on());
  if (marks.link) {
    if (xml_chars::has_control(*marks.link)) {
      return quom::err(QuomError(QuomError::ArgErr{"links cannot contain XML control characters"}));
    }
    put(Key::kLink, values.link(*marks.link));
  }
  if (marks.color) put(Key::kColor, values.color(*marks.color));
  if (marks.family) put(Key::kFamily, values.family(*marks.family));
  if (marks.size) put(Key::kSize, values.size(*marks.size));
  return {};
}

// The ids the newlines of the filled body have, in order: the body's own newline keeps its id,
// the inserted characters take their insertion's counters from `first` on.
class NewlineIds {
 public:
  NewlineIds(std::string kept, size_t kept_at, quom::ID first, size_t inserted_at)
      : kept_(std::move(kept)), kept_at_(kept_at), first_(first), inserted_at_(inserted_at) {}

  std::string at(uint64_t position) const {
    if (position == kept_at_) return kept_;
    return flow::paragraph_id(quom::ID{
        first_.peer, first_.counter + static_cast<quom::Counter>(position - inserted_at_)});
  }

 private:
  std::string kept_;
  uint64_t kept_at_;
  quom::ID first_;
  uint64_t inserted_at_;
};

// The reading of the filled body: paragraph i holds written[i], its newline the "pid" `pids[i]`.
class Reading {
 public:
  explicit Reading(size_t paragraphs) {
    paragraphs_.reserve(paragraphs);
    pids_.reserve(paragraphs);
    derived_.reserve(paragraphs);
  }

  // Adds `w`, starting at body position `start`, whose newline has the derived id `derived` and
  // carries `pid` (or none). False when a mark would not read back as written.
  bool add(const Written& w, uint64_t start, std::string derived, const std::string* pid) {
    flow::Paragraph p{.marks = w.marks, .block = w.block, .start = start};
    if (!reads_back(w.marks)) return false;
    for (const Written::Run& run : w.runs) {
      if (!reads_back(run.marks)) return false;
      const size_t begin = p.text.size();
      p.text += run.text;
      p.len += internal::code_points(run.text);
      if (!p.spans.empty() && p.spans.back().marks == run.marks) {
        p.spans.back().range.end = p.text.size();
      } else {
        p.spans.push_back(flow::Span{run.marks, flow::ByteRange{begin, p.text.size()}});
      }
    }
    paragraphs_.push_back(std::move(p));
    pids_.push_back(pid != nullptr && source::is_valid_id(*pid) ? *pid : std::string());
    derived_.push_back(std::move(derived));
    return true;
  }

  flow::Body take() { return flow::read_of(std::move(paragraphs_), std::move(pids_), derived_); }

 private:
  // Every stored mark reads back as it was written, a colour whose text form parses to another
  // colour aside.
  static bool reads_back(const flow::Marks& marks) {
    return !marks.color || geometry::Color::parse(marks.color->to_string()) == marks.color;
  }

  std::vector<flow::Paragraph> paragraphs_;
  std::vector<std::string> pids_;
  std::vector<std::string> derived_;
};

quom::Result<std::optional<flow::Body>, source::Error> fill_body(const TextHandler& text,
                                                                 std::span<const Written> written,
                                                                 bool read) {
  if (written.empty() || !is_new_body(text)) {
    QUOM_TRY(reconcile(text, written));
    return std::optional<flow::Body>();
  }
  const std::string kept = flow::paragraph_id(text, 0);

  // The characters.
  std::string all;
  size_t bytes = 0;
  for (const Written& w : written) {
    for (const Written::Run& run : w.runs) bytes += run.text.size();
    ++bytes;
  }
  all.reserve(bytes);
  for (const Written& w : written) {
    for (const Written::Run& run : w.runs) all += run.text;
    all += '\n';
  }
  const bool after = all.front() == '\n';  // the first paragraph is empty
  const std::string_view inserted =
      after ? std::string_view(all).substr(1) : std::string_view(all).substr(0, all.size() - 1);
  const uint64_t inserted_at = after ? 1 : 0;
  quom::ID first;
  if (!inserted.empty()) {
    QUOM_TRY(text.insert(inserted_at, inserted, PosType::kUnicode));
    const std::optional<quom::Cursor> cursor =
        text.get_cursor_internal(inserted_at, quom::Side::kMiddle, true);
    if (!cursor || !cursor->id) QUOM_PANIC("inserted text has an id");
    first = *cursor->id;
  }
  const uint64_t total = internal::code_points(all);
  all = std::string();
  const NewlineIds ids(kept, after ? 0 : total - 1, first, inserted_at);

  // The marks, made at their final size: a document's are megabytes.
  std::vector<TextHandler::MarkRange> marks;
  marks.reserve(marks_made(written));
  RunValues values;
  std::optional<Reading> reading;
  if (read) reading.emplace(written.size());
  uint64_t p = 0;
  for (const Written& w : written) {
    const uint64_t start = p;
    for (const Written::Run& run : w.runs) {
      const uint64_t len = internal::code_points(run.text);
      QUOM_TRY(add_run_marks(marks, values, p, p + len, run.marks));
      p += len;
    }
    if (w.block != flow::Block{}) {
      for (auto& [key, value] : w.block.values()) {
        add(marks, p, p + 1, interned(key), value ? *value : quom::QuomValue());
      }
    }
    QUOM_TRY(add_run_marks(marks, values, p, p + 1, w.marks));
    std::string derived = ids.at(p);
    const bool marked_id = w.id && *w.id != derived;
    if (marked_id) add(marks, p, p + 1, interned(Key::kPid), quom::QuomValue(*w.id));
    if (reading && !reading->add(w, start, std::move(derived), marked_id ? &*w.id : nullptr)) {
      reading.reset();
    }
    ++p;
  }
  QUOM_TRY(text.mark_all(marks));
  if (!reading) return std::optional<flow::Body>();
  return std::optional<flow::Body>(reading->take());
}

}  // namespace

uint64_t marks_made(std::span<const Written> written) {
  // The fields that make a mark, counted without making the marks (which copies their texts).
  const auto set = [](const flow::Marks& m) {
    return uint64_t{m.bold} + m.italic + m.underline + m.strike + m.link.has_value() +
           m.color.has_value() + m.family.has_value() + m.size.has_value();
  };
  uint64_t n = 0;
  for (const Written& w : written) {
    for (const Written::Run& run : w.runs) n += set(run.marks);
    n += set(w.marks) + (w.block != flow::Block{} ? 4 : 0) + (w.id ? 1 : 0);
  }
  return n;
}

quom::Result<void, source::Error> fill(const TextHandler& text, std::span<const Written> written) {
  QUOM_TRY(fill_body(text, written, false));
  return {};
}

quom::Result<std::optional<flow::Body>, source::Error> fill_and_read(
    const TextHandler& text, std::span<const Written> written) {
  return fill_body(text, written, true);
}

}  // namespace tessavant::engine::xml
