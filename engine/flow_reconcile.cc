#include "engine/flow_reconcile.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/edit.h"
#include "engine/internal/flow_text_edits.h"
#include "engine/xml_chars.h"
#include "quom-internal/diff/diff_impl.h"
#include "quom-internal/handler/text_handler.h"

namespace tessavant::engine::xml {
namespace internal {
namespace {

// Gathers the diff's reports, which arrive in non-decreasing old index, into edits: a report that
// starts where the last edit ends in the old text joins it, so a deletion and the insertion
// after it (or before it) become one replacement.
struct EditCollector {
  std::vector<TextEdit> edits;

  bool joins_last(size_t old_index) const {
    return !edits.empty() && edits.back().at + edits.back().old_len == old_index;
  }
  void insert(size_t old_index, size_t new_index, size_t count) {
    // An insertion may also be reported at the start of the deletion it replaces, which may have
    // joined deletions before it: anywhere within the last edit's old range.
    const bool in_last = !edits.empty() && edits.back().at <= old_index &&
                         old_index <= edits.back().at + edits.back().old_len;
    if (!in_last) {
      edits.push_back({old_index, 0, new_index, count});
      return;
    }
    TextEdit& e = edits.back();
    if (e.new_len == 0) e.new_start = new_index;
    e.new_len += count;
  }
  void del(size_t old_index, size_t count) {
    if (joins_last(old_index)) {
      edits.back().old_len += count;
    } else {
      edits.push_back({old_index, count, 0, 0});
    }
  }
};

// Whether s[from + i] == s[from + len + i] for every i < gap: a run of `len` at `from` can move
// `gap` places later over equal text (or, seen from the other end, a run at from + gap can move
// back to from).
bool slides(std::span<const char32_t> s, size_t from, size_t len, size_t gap) {
  for (size_t i = 0; i < gap; ++i) {
    if (s[from + i] != s[from + len + i]) return false;
  }
  return true;
}

bool pure(const TextEdit& e) {
  return e.old_len == 0 || e.new_len == 0;
}

}  // namespace

std::vector<TextEdit> text_edits(std::span<const char32_t> old_text,
                                 std::span<const char32_t> new_text, uint64_t max_work) {
  // The equal ends are cut before the diff's arrays are made, so that they are sized by what
  // differs and not by the whole text.
  const size_t prefix = quom::diff::common_prefix_len(old_text, new_text);
  const size_t suffix =
      quom::diff::common_suffix_len(old_text.subspan(prefix), new_text.subspan(prefix));
  const std::span<const char32_t> old_middle =
      old_text.subspan(prefix, old_text.size() - prefix - suffix);
  const std::span<const char32_t> new_middle =
      new_text.subspan(prefix, new_text.size() - prefix - suffix);
  EditCollector collector;
  quom::diff::DiagonalArrays v(old_middle.size(), new_middle.size());
  quom::diff::DiffBudget budget(max_work);
  quom::diff::conquer(quom::diff::DiffHandlerRef(collector), /*cost_search=*/false,
                      quom::diff::DiffDeadline{}, old_middle, {0, old_middle.size()}, new_middle,
                      {0, new_middle.size()}, v, budget);
  // The reports count from the cut; a deletion's place in the new text follows from the edits
  // before it.
  std::ptrdiff_t shift = 0;
  for (TextEdit& e : collector.edits) {
    e.at += prefix;
    e.new_start = static_cast<size_t>(static_cast<std::ptrdiff_t>(e.at) + shift);
    shift += static_cast<std::ptrdiff_t>(e.new_len) - static_cast<std::ptrdiff_t>(e.old_len);
  }

  // Slide each lone deletion or insertion back over equal text into the edit before it...
  std::vector<TextEdit> joined;
  joined.reserve(collector.edits.size());
  for (const TextEdit& e : collector.edits) {
    if (!joined.empty() && pure(e)) {
      TextEdit& last = joined.back();
      const size_t gap = e.at - (last.at + last.old_len);
      if (e.new_len == 0 && slides(old_text, e.at - gap, e.old_len, gap)) {
        last.old_len += e.old_len;
        continue;
      }
      if (e.old_len == 0 && slides(new_text, e.new_start - gap, e.new_len, gap)) {
        last.new_len += e.new_len;
        continue;
      }
    }
    joined.push_back(e);
  }
  // ...or on over equal text into the edit after it.
  std::vector<TextEdit> out;
  out.reserve(joined.size());
  for (size_t k = joined.size(); k-- > 0;) {
    const TextEdit& e = joined[k];
    if (!out.empty() && pure(e)) {
      TextEdit& next = out.back();
      const size_t gap = next.at - (e.at + e.old_len);
      if (e.new_len == 0 && slides(old_text, e.at, e.old_len, gap)) {
        next.at = e.at + gap;
        next.old_len += e.old_len;
        next.new_start = e.new_start + gap;
        continue;
      }
      if (e.old_len == 0 && slides(new_text, e.new_start, e.new_len, gap)) {
        next.new_start = e.new_start + gap;
        next.new_len += e.new_len;
        continue;
      }
    }
    out.push_back(e);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace internal

namespace {

using quom::QuomError;
using quom::richtext::PosType;

// Appends the code points of UTF-8 `s`; false when `s` is not UTF-8.
bool reconcile_decode(std::string_view s, std::vector<char32_t>& out) {
  for (size_t i = 0; i < s.size();) {
    const char32_t c = xml_chars::next_char(s, i);
    if (c == xml_chars::kInvalid) return false;
    out.push_back(c);
  }
  return true;
}

std::string reconcile_encode(std::span<const char32_t> s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) xml_chars::append_utf8(out, c);
  return out;
}

// Whether the live paragraph's spans already are the written runs, boundaries and marks alike.
bool same_runs(const Written& w, const flow::Paragraph& p) {
  if (w.runs.size() != p.spans.size()) return false;
  for (size_t k = 0; k < w.runs.size(); ++k) {
    const flow::Span& s = p.spans[k];
    if (w.runs[k].marks != s.marks || w.runs[k].text.size() != s.range.end - s.range.start) {
      return false;
    }
  }
  return true;
}

// The characters of the body `before` reads, in code points.
std::vector<char32_t> reconcile_old_text(const flow::Body& before) {
  std::vector<char32_t> out;
  const std::vector<flow::Paragraph>& ps = before.paragraphs;
  out.reserve(ps.empty() ? 0 : ps.back().start + ps.back().len + 1);
  for (size_t i = 0; i < ps.size(); ++i) {
    reconcile_decode(ps[i].text, out);  // a text's own value is UTF-8
    if (i + 1 < ps.size() || !before.open_end) out.push_back(U'\n');
  }
  return out;
}

// The character edits that make `old_text` `new_text`, texts from body position `offset` on.
std::vector<CharacterEdit> diffed(std::span<const char32_t> old_text,
                                  std::span<const char32_t> new_text, uint64_t offset) {
  std::vector<CharacterEdit> out;
  for (const internal::TextEdit& e : internal::text_edits(old_text, new_text)) {
    out.push_back(
        {offset + e.at, e.old_len, reconcile_encode(new_text.subspan(e.new_start, e.new_len))});
  }
  return out;
}

// The written paragraphs by their index in the body they make: `made` in place of paragraphs
// [first, old_end) of `before`, and for each other the line written for the paragraph of `before`
// it stands for (written_of).
class WrittenAt {
 public:
  WrittenAt(std::span<const Written> made, size_t first, size_t old_end, const flow::Body& before)
      : made_(made), first_(first), old_end_(old_end), before_(before) {}

  size_t size() const { return before_.paragraphs.size() - (old_end_ - first_) + made_.size(); }
  bool made(size_t i) const { return i >= first_ && i < first_ + made_.size(); }
  // Paragraph i, written into `kept` when it is not one of `made`.
  const Written& at(size_t i, Written& kept) const {
    if (made(i)) return made_[i - first_];
    kept = written_of(before_.paragraphs[from_before(i)]);
    return kept;
  }
  bool has_id(size_t i) const {
    if (made(i)) return made_[i - first_].id.has_value();
    return source::is_valid_id(before_.paragraphs[from_before(i)].id);
  }

 private:
  size_t from_before(size_t i) const {
    return i < first_ ? i : i - made_.size() + (old_end_ - first_);
  }

  std::span<const Written> made_;
  size_t first_;
  size_t old_end_;
  const flow::Body& before_;
};

// The body as a reconcile's edits left it: a whole read, or the part of it read again, the other
// paragraphs being those of the read before it (flow::Part), so that they are not copied.
class Live {
 public:
  explicit Live(flow::Body whole) : whole_(std::move(whole)) {}
  Live(const flow::Body& before, flow::Part part) : before_(&before), part_(std::move(part)) {}

  bool whole() const { return before_ == nullptr; }
  const flow::Part& part() const { return part_; }
  flow::Part take_part() { return std::move(part_); }
  flow::Body& body() { return whole_; }

  size_t size() const {
    if (whole()) return whole_.paragraphs.size();
    return before_->paragraphs.size() - (part_.old_end - part_.first) +
           part_.body.paragraphs.size();
  }
  bool open_end() const {
    if (whole()) return whole_.open_end;
    return part_.old_end == before_->paragraphs.size() ? part_.body.open_end : before_->open_end;
  }
  // Whether paragraph i is one of `before`'s, not read again.
  bool kept(size_t i) const {
    return !whole() && (i < part_.first || i >= part_.first + part_.body.paragraphs.size());
  }
  // Paragraph i; its start is the one before the edits past the part (see line_end).
  const flow::Paragraph& operator[](size_t i) const {
    if (whole()) return whole_.paragraphs[i];
    const auto [body, at] = where(i);
    return body->paragraphs[at];
  }
  const std::string& pid(size_t i) const {
    if (whole()) return whole_.pids[i];
    const auto [body, at] = where(i);
    return body->pids[at];
  }
  // The position of paragraph i's newline.
  uint64_t line_end(size_t i) const {
    const flow::Paragraph& p = (*this)[i];
    const bool moved = !whole() && i >= part_.first + part_.body.paragraphs.size();
    return static_cast<uint64_t>(static_cast<int64_t>(p.start + p.len) + (moved ? part_.shift : 0));
  }
  // The whole read, the paragraphs outside the part copied.
  void make_whole() {
    if (whole()) return;
    whole_ = flow::splice(*before_, std::move(part_));
    before_ = nullptr;
  }

 private:
  std::pair<const flow::Body*, size_t> where(size_t i) const {
    const size_t made = part_.body.paragraphs.size();
    if (i < part_.first) return {before_, i};
    if (i < part_.first + made) return {&part_.body, i - part_.first};
    return {before_, i - made + (part_.old_end - part_.first)};
  }

  const flow::Body* before_ = nullptr;
  flow::Part part_{};
  flow::Body whole_{};
};

// Makes the characters; gives the body as they leave it, read again only where they changed it
// when the ids allow (flow::reread_part), with the range read: positions [from, to) of `before`.
struct Made {
  uint64_t from = 0;
  uint64_t to = 0;
  int64_t shift = 0;
};
quom::Result<Made, QuomError> apply_characters(const quom::TextHandler& text,
                                               std::span<const CharacterEdit> edits) {
  int64_t shift = 0;
  // From the last edit to the first, so that every old position still stands.
  for (auto e = edits.rbegin(); e != edits.rend(); ++e) {
    if (e->old_len > 0) QUOM_TRY(text.delete_(e->at, e->old_len, PosType::kUnicode));
    if (!e->text.empty()) QUOM_TRY(text.insert(e->at, e->text, PosType::kUnicode));
    shift +=
        static_cast<int64_t>(internal::code_points(e->text)) - static_cast<int64_t>(e->old_len);
  }
  if (edits.empty()) return Made{};
  return Made{edits.front().at, edits.back().at + edits.back().old_len, shift};
}

Live read_again(const quom::TextHandler& text, const flow::Body& before, const Made& made,
                bool changed) {
  if (!changed) return Live(before, flow::Part{0, 0, 0, flow::Body{{}, {}, {}, before.open_end}});
  if (auto part = flow::reread_part(text, before, made.from, made.to, made.shift)) {
    return Live(before, *std::move(part));
  }
  return Live(flow::reread(text, before, made.from, made.to, made.shift));
}

// The range of line end positions whose "pid" the formatting pass may have shadowed: every line
// end whose "pid" it marked and every other that held that "pid" already. Empty when none.
struct Shadowed {
  uint64_t from = UINT64_MAX;
  uint64_t to = 0;

  void add(uint64_t start, uint64_t end) {
    from = std::min(from, start);
    to = std::max(to, end);
  }
};

// The positions the formatting pass may have shadowed (see above), and all it marked.
struct Formatted {
  Shadowed shadowed;
  Shadowed marked;
};

quom::Result<Formatted, QuomError> apply_formatting(const quom::TextHandler& text,
                                                    const WrittenAt& written, const Live& live,
                                                    Undoable undoable) {
  Formatted formatted;
  Shadowed& out = formatted.shadowed;
  auto touched = [&](uint64_t p) { out.add(p, p + 1); };
  // The line ends by the "pid" they hold, made when a first "pid" is marked.
  std::unordered_multimap<std::string_view, uint64_t> holding;
  auto held_by_others = [&](std::string_view pid) {
    if (holding.empty()) {
      for (size_t j = 0; j < live.size(); ++j) {
        if (!live.pid(j).empty()) holding.emplace(live.pid(j), live.line_end(j));
      }
    }
    const auto [first, last] = holding.equal_range(pid);
    for (auto it = first; it != last; ++it) touched(it->second);
  };
  // A read gives no paragraph another's derived id (flow::read): a written id that is one stands
  // for the paragraph's own derived id, stored where it is not yet (as a line end the write
  // inserts), so that no mark is made only for the read to undo it. The derived ids are found
  // when a written id that may be one is first judged.
  std::unordered_set<std::string> derived_ids;
  auto derived_of = [&](size_t j) {
    const uint64_t end = live.line_end(j);
    const bool by_last_char = live.open_end() && j + 1 == live.size();
    return flow::paragraph_id(text, by_last_char ? (end == 0 ? 0 : end - 1) : end);
  };
  std::string own;
  // The id to store for paragraph i written with `id` (REQUIRES: not the id it shows), or none.
  auto to_store = [&](size_t i, const std::string& id) -> const std::string* {
    if (id.size() < 4 || id[0] != 'p' || id.find('-') == std::string::npos) return &id;
    if (derived_ids.empty()) {
      for (size_t j = 0; j < live.size(); ++j) derived_ids.insert(derived_of(j));
    }
    if (!derived_ids.contains(id)) return &id;
    own = derived_of(i);
    return live.pid(i) == own ? nullptr : &own;
  };
  const size_t n = std::min(live.size(), written.size());
  uint64_t p = 0;
  Written kept;
  for (size_t i = 0; i < n; ++i) {
    const flow::Paragraph& now = live[i];
    // A paragraph of `before` that stands written as its own line is as written.
    if (live.kept(i) && !written.made(i)) {
      p += now.len + 1;
      continue;
    }
    const Written& w = written.at(i, kept);
    if (same_runs(w, now)) {
      p += now.len;
    } else {
      formatted.marked.add(p, p + now.len);
      for (const Written::Run& run : w.runs) {
        const uint64_t len = internal::code_points(run.text);
        QUOM_TRY(edit::style_as(text, p, p + len, run.marks));
        p += len;
      }
    }
    const bool block = w.block != now.block;
    const bool marks = w.marks != now.marks;
    const std::string* to_id = w.id && *w.id != now.id ? to_store(i, *w.id) : nullptr;
    const bool id = to_id != nullptr;
    if (block || marks || id) formatted.marked.add(p, p + 1);
    if (block) QUOM_TRY(edit::set_block(text, p, w.block));
    if (marks) QUOM_TRY(edit::style_as(text, p, p + 1, w.marks));
    if (id) {
      QUOM_TRY(text.mark(p, p + 1, "pid", quom::QuomValue(*to_id)));
      if (undoable == Undoable::kYes) {
        touched(p);
        held_by_others(*to_id);
      }
    }
    ++p;
  }
  return formatted;
}

// Gives each line end in the range whose "pid" another paragraph's takes precedence over (the
// same "pid" earlier in the body, or the derived id of another line end) the id its paragraph
// has instead, in the same change: undoing the change then brings the "pid" it had back, rather
// than one the source before it did not show. `after` is the body as the character edits left
// it, before the formatting pass.
quom::Result<void, QuomError> unshadow(const quom::TextHandler& text, const flow::Body& after,
                                       const Shadowed& shadowed) {
  if (shadowed.from >= shadowed.to) return {};
  const flow::Body now = flow::reread(text, after, shadowed.from, shadowed.to, 0);
  for (size_t i = 0; i < now.paragraphs.size(); ++i) {
    const flow::Paragraph& p = now.paragraphs[i];
    const uint64_t end = p.start + p.len;
    if (end < shadowed.from || (now.open_end && i + 1 == now.paragraphs.size())) continue;
    if (end >= shadowed.to) break;
    if (!now.pids[i].empty() && now.pids[i] != p.id) {
      QUOM_TRY(text.mark(end, end + 1, "pid", quom::QuomValue(p.id)));
    }
  }
  return {};
}

// Stores, in the write's own change, the id of each paragraph whose line end the character edits
// inserted and that no written id marks, as its "pid": undoing the write deletes that line end,
// and redoing it inserts it again with its marks, and so with the id it had.
// Returns the positions it marked.
quom::Result<Shadowed, QuomError> pin_made(const quom::TextHandler& text, const WrittenAt& written,
                                           const Live& live, std::span<const CharacterEdit> edits) {
  Shadowed marked;
  const size_t with_line_end = live.size() - (live.open_end() && live.size() > 0 ? 1 : 0);
  // Inserted text lies in the part read again, when there is one.
  size_t i = live.whole() ? 0 : live.part().first;
  int64_t shift = 0;
  for (const CharacterEdit& e : edits) {
    const uint64_t inserted = internal::code_points(e.text);
    const uint64_t from = e.at + shift;
    shift += static_cast<int64_t>(inserted) - static_cast<int64_t>(e.old_len);
    if (inserted == 0) continue;
    for (; i < with_line_end && live.line_end(i) < from + inserted; ++i) {
      const uint64_t end = live.line_end(i);
      if (end < from || !live.pid(i).empty() || (i < written.size() && written.has_id(i))) continue;
      QUOM_TRY(text.mark(end, end + 1, "pid", quom::QuomValue(live[i].id)));
      marked.add(end, end + 1);
    }
  }
  return marked;
}

// The reconcile once its character edits are known; the body as it leaves it, when `read_after`,
// or as the character edits left it.
quom::Result<Live, QuomError> reconcile_live(const quom::TextHandler& text,
                                             const WrittenAt& written, const flow::Body& before,
                                             std::span<const CharacterEdit> edits,
                                             Undoable undoable, bool read_after) {
  const Made made = QUOM_TRY(apply_characters(text, edits));
  Live live = read_again(text, before, made, !edits.empty());
  const Formatted formatted = QUOM_TRY(apply_formatting(text, written, live, undoable));
  Shadowed changed = formatted.marked;
  if (undoable == Undoable::kYes) {
    const Shadowed made_ids = QUOM_TRY(pin_made(text, written, live, edits));
    changed.add(made_ids.from, made_ids.to);
  }
  if (formatted.shadowed.from < formatted.shadowed.to) {
    live.make_whole();
    QUOM_TRY(unshadow(text, live.body(), formatted.shadowed));
  }
  // Only the paragraphs whose marks changed are read again.
  changed.add(formatted.shadowed.from, formatted.shadowed.to);
  if (!read_after || changed.from >= changed.to) return live;
  if (!live.whole()) {
    // With what the character edits changed, in positions before them.
    uint64_t from = changed.from;
    uint64_t to = changed.to;
    if (!edits.empty()) {
      const int64_t edited_end = static_cast<int64_t>(made.to) + made.shift;
      to = static_cast<int64_t>(to) >= edited_end
               ? static_cast<uint64_t>(static_cast<int64_t>(to) - made.shift)
               : made.to;
      from = std::min(from, made.from);
      to = std::max(to, made.to);
    }
    if (auto part = flow::reread_part(text, before, from, to, made.shift)) {
      return Live(before, *std::move(part));
    }
  }
  live.make_whole();
  return Live(flow::reread(text, std::move(live.body()), changed.from, changed.to, 0));
}

}  // namespace

quom::Result<void, source::Error> reconcile(const quom::TextHandler& text,
                                            std::span<const Written> written, Undoable undoable) {
  return reconcile(text, written, flow::read(text), undoable);
}

quom::Result<void, source::Error> reconcile(const quom::TextHandler& text,
                                            std::span<const Written> written,
                                            const flow::Body& before, Undoable undoable) {
  const std::vector<CharacterEdit> edits = QUOM_TRY(character_edits(before, written));
  const WrittenAt at(written, 0, before.paragraphs.size(), before);
  QUOM_TRY(reconcile_live(text, at, before, edits, undoable, false));
  return {};
}

quom::Result<void, source::Error> reconcile(const quom::TextHandler& text,
                                            const WrittenPart& written, const flow::Body& before,
                                            std::span<const CharacterEdit> edits,
                                            Undoable undoable) {
  const WrittenAt at(written.made, written.first, written.old_end, before);
  QUOM_TRY(reconcile_live(text, at, before, edits, undoable, false));
  return {};
}

quom::Result<Reread, source::Error> reconcile_read(const quom::TextHandler& text,
                                                   const WrittenPart& written, flow::Body& before,
                                                   std::span<const CharacterEdit> edits,
                                                   Undoable undoable) {
  const WrittenAt at(written.made, written.first, written.old_end, before);
  Live live = QUOM_TRY(reconcile_live(text, at, before, edits, undoable, true));
  if (live.whole()) return Reread{std::move(live.body()), std::nullopt};
  flow::Part part = live.take_part();
  const ReadLines changed{part.first, part.old_end, part.first + part.body.paragraphs.size()};
  // The paragraphs outside the part are moved, not copied.
  return Reread{flow::splice(std::move(before), std::move(part)), changed};
}

quom::Result<std::vector<size_t>, source::Error> pin_ids(const quom::TextHandler& text,
                                                         const flow::Body& body,
                                                         const WrittenPart& written,
                                                         std::span<const CharacterEdit> edits) {
  std::vector<size_t> pinned;
  const std::vector<flow::Paragraph>& ps = body.paragraphs;
  // Line ends lie in text order, and so do the edits: one walk over both.
  const size_t with_line_end = ps.size() - (body.open_end && !ps.empty() ? 1 : 0);
  auto line_end = [&](size_t i) { return ps[i].start + ps[i].len; };
  size_t i = std::min(written.first, with_line_end);
  if (!edits.empty()) {
    // The first line end at or after the first edit, when that is earlier.
    size_t lo = 0;
    size_t hi = i;
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (line_end(mid) < edits.front().at) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    i = lo;
  }
  const uint64_t edited_end = edits.empty() ? 0 : edits.back().at + edits.back().old_len;
  const WrittenAt at(written.made, written.first, written.old_end, body);
  Written kept;
  size_t e = 0;
  // Line feeds the edits before the current line end inserted, less the line ends they deleted.
  int64_t lines = 0;
  // Past the written paragraphs and the edits, each paragraph is written as it is, on its own
  // line end.
  for (; i < with_line_end && (i < written.old_end || line_end(i) < edited_end); ++i) {
    const uint64_t end = line_end(i);
    for (; e < edits.size() && edits[e].at + edits[e].old_len <= end; ++e) {
      lines += static_cast<int64_t>(std::count(edits[e].text.begin(), edits[e].text.end(), '\n'));
    }
    const bool deleted = e < edits.size() && edits[e].at <= end;
    if (deleted) --lines;
    if (body.pids[i] == ps[i].id) continue;
    // A line end the edits delete comes back anew when they are undone; one they keep but mark
    // with another id keeps only that id once a later write deletes it (its derived id is of this
    // line end only). Either way its paragraph's id is stored first.
    if (!deleted) {
      const size_t now = static_cast<size_t>(static_cast<int64_t>(i) + lines);
      if (now >= at.size()) continue;
      const Written& w = at.at(now, kept);
      if (!w.id || *w.id == ps[i].id) continue;
    }
    QUOM_TRY(text.mark(end, end + 1, "pid", quom::QuomValue(ps[i].id)));
    pinned.push_back(i);
  }
  return pinned;
}

quom::Result<std::vector<CharacterEdit>, source::Error> character_edits(
    const flow::Body& before, const WrittenPart& written) {
  const std::vector<flow::Paragraph>& ps = before.paragraphs;
  const size_t first = written.first;
  size_t old_end = written.old_end;
  // A body without a last line end gains one: that edit is at its end, found by the whole diff.
  auto whole = [&] { return character_edits(before, whole_written(written, ps)); };
  if (before.open_end || first > old_end || old_end > ps.size()) return whole();
  std::vector<char32_t> old_text;
  std::vector<char32_t> new_text;
  for (size_t i = first; i < old_end; ++i) {
    reconcile_decode(ps[i].text, old_text);
    old_text.push_back(U'\n');
  }
  for (const Written& w : written.made) {
    for (const Written::Run& run : w.runs) {
      if (!reconcile_decode(run.text, new_text)) return whole();
    }
    new_text.push_back(U'\n');
  }
  // The whole diff cuts the equal ends first: the region's diff is the same when what is equal
  // at its start ends inside it; otherwise the region takes in the next paragraph, equal in both.
  for (;;) {
    const size_t prefix = quom::diff::common_prefix_len(std::span<const char32_t>(old_text),
                                                        std::span<const char32_t>(new_text));
    if (old_text == new_text) return std::vector<CharacterEdit>{};
    if (prefix < std::min(old_text.size(), new_text.size())) break;
    if (old_end == ps.size()) return whole();
    // The next paragraph is written as its own line: its text on both sides.
    const size_t at = old_text.size();
    reconcile_decode(ps[old_end++].text, old_text);
    old_text.push_back(U'\n');
    new_text.insert(new_text.end(), old_text.begin() + static_cast<std::ptrdiff_t>(at),
                    old_text.end());
  }
  return diffed(old_text, new_text, first < ps.size() ? ps[first].start : 0);
}

quom::Result<std::vector<CharacterEdit>, source::Error> character_edits(
    const flow::Body& before, std::span<const Written> written) {
  const std::vector<char32_t> old_text = reconcile_old_text(before);
  std::vector<char32_t> new_text;
  new_text.reserve(old_text.size());
  for (const Written& w : written) {
    for (const Written::Run& run : w.runs) {
      if (!reconcile_decode(run.text, new_text)) {
        return quom::err(QuomError(QuomError::ArgErr{"The inserted text is not valid UTF-8"}));
      }
    }
    new_text.push_back(U'\n');
  }
  return diffed(old_text, new_text, 0);
}

}  // namespace tessavant::engine::xml
