#include "quom-internal/handler/text_handler.h"

#include <algorithm>
#include <limits>
#include <source_location>
#include <string>

#include "base/byte_reader.h"
#include "base/panic.h"
#include "quom-internal/delta/style_meta.h"
#include "quom-internal/handler/text_handler_internal.h"
#include "quom-internal/handler/with_txn.h"
#include "quom-internal/state/richtext_container_state.h"
#include "quom-internal/utils/utf8.h"

namespace quom {
namespace handler::text_internal {

using richtext::PosType;

QuomError out_of_bound(uint64_t pos, uint64_t len, const std::source_location& where) {
  return QuomError::OutOfBound{
      pos, len, "Position: " + std::string(where.file_name()) + ":" + std::to_string(where.line())};
}

QuomError misuse_detached() {
  return QuomError::MisuseDetachedContainer{"inner_state"};
}

uint32_t to_u32(uint64_t v) {
  if (v > std::numeric_limits<uint32_t>::max()) QUOM_PANIC("a text position beyond 32 bits");
  return static_cast<uint32_t>(v);
}

std::optional<uint64_t> convert_on_rope(const richtext::RichtextState& rope, uint64_t index,
                                        PosType from, PosType to) {
  if (index > rope.len(from)) return std::nullopt;
  uint64_t u = index;
  if (from != PosType::kUnicode && from != PosType::kEvent && !rope.empty()) {
    u = rope.index_to_event_index(index, from);
  }
  if (to == PosType::kUnicode || to == PosType::kEvent) return u;
  if (u > rope.len_unicode()) return std::nullopt;
  if (rope.empty()) return 0;
  return rope.event_index_to_index(u, to);
}

Result<void, QuomError> validate_boundary_on_rope(const richtext::RichtextState& rope, uint64_t pos,
                                                  PosType unit) {
  if (unit != PosType::kBytes && unit != PosType::kUtf16) return {};
  const uint64_t l = rope.len(unit);
  if (pos > l || l == rope.len_unicode()) return {};
  const std::optional<uint64_t> u = convert_on_rope(rope, pos, unit, PosType::kUnicode);
  if (u) {
    const std::optional<uint64_t> back = convert_on_rope(rope, *u, PosType::kUnicode, unit);
    if (back && *back == pos) return {};
  }
  if (unit == PosType::kBytes) return err(QuomError::UTF8InUnicodeCodePoint{pos});
  return err(QuomError::UTF16InUnicodeCodePoint{pos});
}

}  // namespace handler::text_internal

namespace {

using richtext::PosType;
using namespace handler::text_internal;
using LocalTextOp = Transaction::LocalTextOp;

// Outside text reaches the rope only as valid UTF-8: the rope stops the process otherwise. The
// counts of the one pass that checks it go along with it (a typed character's inline); none for
// text that is not valid.
std::optional<Utf8Counts> utf8_counts(std::string_view s) {
  return count_valid_utf8(BytesView(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

QuomError not_utf8() {
  return QuomError::ArgErr{"The inserted text is not valid UTF-8"};
}

bool never_styled(const richtext::RichtextState& rope) {
  return rope.style_ranges() == nullptr || !rope.style_ranges()->has_style();
}

// Units of one character in `unit` (Bytes or Utf16), given its UTF-8 length.
uint64_t char_units(size_t utf8_len, PosType unit) {
  if (unit == PosType::kBytes) return utf8_len;
  return utf8_len == 4 ? 2 : 1;
}

// `index` of `from` (Bytes or Utf16) in the plain string `s` as a Unicode index; inside a
// character, that character's start; none past the end.
std::optional<uint64_t> plain_to_unicode(std::string_view s, uint64_t index, PosType from) {
  uint64_t acc = 0;
  uint64_t u = 0;
  size_t i = 0;
  while (i < s.size()) {
    const size_t w = utf8_char_len(static_cast<uint8_t>(s[i]));
    const uint64_t units = char_units(w, from);
    if (acc + units > index) return u;
    acc += units;
    ++u;
    i += w;
  }
  if (index > acc) return std::nullopt;
  return u;
}

// The styles of a run inserted at entity index `i`: inside a style run its styles; at the end
// of one, only the ops that it shares with the next run.
StyleMeta styles_at_insert(const richtext::RichtextState& rope, size_t i) {
  const StyleRangeMap* ranges = rope.style_ranges();
  if (ranges == nullptr || !ranges->has_style() || i == 0) return {};
  const std::vector<StyleRangeMap::RunSlice> runs = ranges->iter_range(i - 1, i + 1);
  if (runs.empty()) return {};
  if (runs.size() == 1) return StyleMeta::from(*runs[0].styles);
  Styles shared;
  for (const auto& [key, ops] : *runs[0].styles) {
    const StyleValue* next = runs[1].styles->find(key.key.str());
    if (next == nullptr) continue;
    for (const SharedStyleOp& op : ops) {
      if (next->contains(*op)) shared.insert_op(op);
    }
  }
  return StyleMeta::from(shared);
}

// What the caller must change on the inserted run so that it carries `attr`: keys it has with
// another value or not in `attr`, then keys of `attr` it lacks; each group in key order.
StyleOverrides build_overrides(const StyleMeta& styles, const QuomMap& attr) {
  std::vector<std::pair<std::string_view, const QuomValue*>> current;
  current.reserve(styles.map.size());
  for (const auto& [key, item] : styles.map) current.emplace_back(key.str(), &item.value);
  std::sort(current.begin(), current.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  StyleOverrides out;
  for (const auto& [key, value] : current) {
    auto it = attr.find(key);
    if (it == attr.end()) {
      out.emplace_back(InternalString(key), QuomValue());
    } else if (!(it->second == *value)) {
      out.emplace_back(InternalString(key), it->second);
    }
  }
  for (const auto& [key, value] : attr) {
    if (styles.map.find(InternalString(key)) == styles.map.end()) {
      out.emplace_back(InternalString(key), value);
    }
  }
  return out;
}

}  // namespace

TextHandler TextHandler::new_detached() {
  return TextHandler(MaybeDetached<DetachedText>::new_detached());
}

ContainerID TextHandler::id() const {
  if (const BasicHandler* a = attached()) return a->id;
  return detached_container_id(ContainerType::Text);
}

uint64_t TextHandler::len(PosType unit) const {
  if (auto* local = inner.detached()) return local->lock()->rope.len(unit);
  const BasicHandler& a = *attached();
  const PosType read = unit == PosType::kEntity ? PosType::kUnicode : unit;
  return a.doc.inner()->state->lock()->get_text_len(a.idx, read);
}

std::string TextHandler::to_string() const {
  if (auto* local = inner.detached()) return local->lock()->rope.to_string();
  const QuomValue value = attached()->get_value();
  const auto* s = value.get_if<QuomStringValue>();
  return s == nullptr ? std::string() : std::string(s->str());
}

Result<void, QuomError> TextHandler::validate_text_boundary(uint64_t pos, PosType unit) const {
  if (unit != PosType::kBytes && unit != PosType::kUtf16) return {};
  const QuomError inside = unit == PosType::kBytes
                               ? QuomError(QuomError::UTF8InUnicodeCodePoint{pos})
                               : QuomError(QuomError::UTF16InUnicodeCodePoint{pos});
  const uint64_t l = len(unit);
  if (pos > l) return {};
  if (l == len_unicode()) return {};
  const std::optional<uint64_t> u = convert_pos(pos, unit, PosType::kUnicode);
  if (u) {
    const std::optional<uint64_t> back = convert_pos(*u, PosType::kUnicode, unit);
    if (back && *back == pos) return {};
  }
  return err(inside);
}

std::optional<uint64_t> TextHandler::convert_pos(uint64_t index, PosType from, PosType to) const {
  if (from == to) return index;
  if (from == PosType::kEntity || to == PosType::kEntity) return std::nullopt;
  if (auto* local = inner.detached()) return convert_on_rope(local->lock()->rope, index, from, to);
  const BasicHandler& a = *attached();
  if (a.has_decoded_state()) {
    return handler::with_text_state(a, [&](RichtextContainerState& text) {
      return convert_on_rope(text.rope(), index, from, to);
    });
  }
  const QuomValue value = a.get_value();
  const auto* str = value.get_if<QuomStringValue>();
  const std::string_view s = str == nullptr ? std::string_view() : str->str();
  std::optional<uint64_t> u = index;
  if (from == PosType::kBytes || from == PosType::kUtf16) u = plain_to_unicode(s, index, from);
  if (!u || *u > count_unicode_scalars(s)) return std::nullopt;
  return handler::unicode_to_text_pos(s, *u, to);
}

Result<void, QuomError> TextHandler::insert_with_txn(Transaction& txn, uint64_t pos,
                                                     std::string_view s, PosType unit) const {
  QUOM_TRY(insert_with_txn_and_attr(txn, pos, s, nullptr, unit));
  return {};
}

Result<StyleOverrides, QuomError> TextHandler::insert_with_txn_and_attr(
    Transaction& txn, uint64_t pos, std::string_view s, const QuomMap* attr, PosType unit) const {
  if (s.empty()) return StyleOverrides{};
  const std::optional<Utf8Counts> counts = utf8_counts(s);
  if (!counts) return err(not_utf8());
  StyleOverrides overrides;
  QUOM_TRY(insert_counted(txn, pos, s, *counts, attr, &overrides, unit));
  return overrides;
}

namespace {

// Typing into a text that was never styled: the position is checked and the op applied under one
// lock round trip. A styled text sets `styled` instead, and nothing changes.
// With `held`, under the caller's op log and state locks.
[[gnu::always_inline]] inline Result<void, QuomError> insert_plain(
    Transaction& txn, const Transaction::HeldDocLocks* held, const BasicHandler& a, uint64_t pos,
    std::string_view s, const Utf8Counts& counts, uint32_t unicode_len, bool& styled) {
  const auto make = [&](RichtextContainerState& text,
                        OpSlot<LocalTextOp>& op) -> Result<void, QuomError> {
    const richtext::RichtextState& rope = text.rope();
    if (!never_styled(rope)) {
      styled = true;
      return {};
    }
    const uint64_t text_len = rope.len_unicode();
    if (pos > text_len) return err(out_of_bound(pos, text_len));
    const uint32_t at = to_u32(pos);
    op.emplace(LocalTextOp::Insert{s, counts, at,
                                   EventHint::InsertText{at, unicode_len, unicode_len, {}}});
    return {};
  };
  if (held != nullptr) return txn.apply_local_text_op_with(a.idx, a.doc, *held, make);
  return txn.apply_local_text_op_with(a.idx, a.doc, make);
}

// The general way of insert_counted: any unit, styles, attributes.
Result<void, QuomError> insert_general(const TextHandler& handle, Transaction& txn, uint64_t pos,
                                       std::string_view s, const Utf8Counts& counts,
                                       uint32_t unicode_len, const QuomMap* attr,
                                       StyleOverrides* overrides, PosType unit) {
  if (unit != PosType::kEntity) {
    const uint64_t l = handle.len(unit);
    if (pos > l) return err(out_of_bound(pos, l));
  }
  QUOM_TRY(handle.validate_text_boundary(pos, unit));
  const BasicHandler* a = handle.attached();
  if (a == nullptr) return err(misuse_detached());

  return txn.apply_local_text_op_with(
      a->idx, a->doc,
      [&](RichtextContainerState& text, OpSlot<LocalTextOp>& op) -> Result<void, QuomError> {
        richtext::RichtextState& rope = text.rope();
        // The rope's own entity total: an Entity position past it would break the rope.
        if (unit == PosType::kEntity && pos > rope.len_entity()) {
          return err(out_of_bound(pos, rope.len_entity()));
        }
        const richtext::TextInsertPos at = rope.get_entity_index_for_text_insert(pos, unit);
        uint64_t event_index = 0;
        if (!at.pos) {
          if (at.entity_index != 0) QUOM_PANIC("an empty text placed an insert past its start");
        } else if (unit == PosType::kEvent) {
          event_index = pos;
        } else {
          event_index = rope.get_index_from_cursor(*at.pos, PosType::kEvent);
        }
        StyleMeta styles = styles_at_insert(rope, at.entity_index);
        if (attr != nullptr) *overrides = build_overrides(styles, *attr);
        op.emplace(LocalTextOp::Insert{s, counts, to_u32(at.entity_index),
                                       EventHint::InsertText{to_u32(event_index), unicode_len,
                                                             unicode_len, std::move(styles)}});
        return {};
      });
}

}  // namespace

inline Result<void, QuomError> TextHandler::insert_counted(
    Transaction& txn, uint64_t pos, std::string_view s, const Utf8Counts& counts,
    const QuomMap* attr, StyleOverrides* overrides, PosType unit) const {
  const uint32_t unicode_len = to_u32(counts.chars);
  if (attr == nullptr && unit == PosType::kUnicode) {
    const BasicHandler* a = attached();
    if (a == nullptr) return err(misuse_detached());
    bool styled = false;
    QUOM_TRY(insert_plain(txn, nullptr, *a, pos, s, counts, unicode_len, styled));
    if (!styled) return {};
  }
  return insert_general(*this, txn, pos, s, counts, unicode_len, attr, overrides, unit);
}

Result<void, QuomError> TextHandler::insert(uint64_t pos, std::string_view s, PosType unit) const {
  const std::optional<Utf8Counts> checked = utf8_counts(s);
  if (!checked) return err(not_utf8());
  const Utf8Counts& counts = *checked;
  if (auto* local = inner.detached()) {
    const uint64_t l = len(unit);
    if (pos > l) return err(out_of_bound(pos, l));
    QUOM_TRY(validate_text_boundary(pos, unit));
    if (s.empty()) return {};
    auto text = local->lock();
    const richtext::TextInsertPos at = text->rope.get_entity_index_for_text_insert(pos, unit);
    const uint32_t start = text->bytes.size();
    text->bytes.push(s);
    text->rope.insert_at_entity_index(
        at.entity_index, text->bytes.slice(start, start + static_cast<uint32_t>(s.size())),
        to_u32(counts.chars), IdFull{kDetachedPeer, 0, 0});
    return {};
  }
  if (s.empty()) {
    const uint64_t l = len(unit);
    if (pos > l) return err(out_of_bound(pos, l));
    return validate_text_boundary(pos, unit);
  }
  if (unit == PosType::kUnicode) {
    // Typing: the slot, the op log and the state in one lock round trip.
    const BasicHandler& a = *attached();
    const uint32_t unicode_len = to_u32(counts.chars);
    bool styled = false;
    std::optional<Result<void, QuomError>> typed = handler::try_in_txn_holding_doc_locks(
        a.doc, [&](Transaction& txn, const Transaction::HeldDocLocks& held) {
          return insert_plain(txn, &held, a, pos, s, counts, unicode_len, styled);
        });
    if (typed && (!typed->ok() || !styled)) return std::move(*typed);
    if (styled) {
      return handler::run_in_txn(a.doc, [&](Transaction& txn) {
        return insert_general(*this, txn, pos, s, counts, unicode_len, nullptr, nullptr, unit);
      });
    }
  }
  return handler::run_in_txn(attached()->doc, [&](Transaction& txn) {
    return insert_counted(txn, pos, s, counts, nullptr, nullptr, unit);
  });
}

namespace {

// The end of a deletion of `len` from `pos` in a text of `text_len`, when it lies inside.
Result<uint64_t, QuomError> delete_end(uint64_t pos, uint64_t len, uint64_t text_len) {
  uint64_t end = 0;
  if (__builtin_add_overflow(pos, len, &end)) {
    return err(out_of_bound(std::numeric_limits<uint64_t>::max(), text_len));
  }
  if (end > text_len) return err(out_of_bound(end, text_len));
  return end;
}

// A deletion's range lies inside the text and both its ends on character boundaries.
Result<void, QuomError> check_delete_range(const TextHandler& text, uint64_t pos, uint64_t len,
                                           PosType unit) {
  const uint64_t end = QUOM_TRY(delete_end(pos, len, text.len(unit)));
  QUOM_TRY(text.validate_text_boundary(pos, unit));
  return text.validate_text_boundary(end, unit);
}

// The delete op of one entity range whose event positions end at `event_end`.
void delete_op(OpSlot<LocalTextOp>& op, const richtext::EntityRangeInfo& range,
               uint64_t event_end) {
  const auto entity_len = static_cast<int64_t>(range.entity_end - range.entity_start);
  op.emplace(LocalTextOp::Delete{
      DeleteSpanWithId{range.id_start,
                       DeleteSpan{static_cast<int64_t>(range.entity_start), entity_len}},
      EventHint::DeleteText{DeleteSpan{static_cast<int64_t>(event_end - range.event_len),
                                       static_cast<int64_t>(range.event_len)},
                            static_cast<uint64_t>(entity_len)}});
}

// A deletion of one run in a text that was never styled: checked and applied under one lock
// round trip. Anything else sets `general` instead, and nothing changes.
// With `held`, under the caller's op log and state locks.
[[gnu::always_inline]] inline Result<void, QuomError> delete_plain(
    Transaction& txn, const Transaction::HeldDocLocks* held, const BasicHandler& a, uint64_t pos,
    uint64_t len, bool& general) {
  const auto make = [&](RichtextContainerState& text,
                        OpSlot<LocalTextOp>& op) -> Result<void, QuomError> {
    const richtext::RichtextState& rope = text.rope();
    const uint64_t end = QUOM_TRY(delete_end(pos, len, rope.len_unicode()));
    if (never_styled(rope)) {
      const richtext::EntityRanges ranges = rope.get_text_entity_ranges(pos, len, PosType::kEvent);
      if (ranges.size() == 1) {
        delete_op(op, ranges[0], end);
        return {};
      }
    }
    general = true;
    return {};
  };
  if (held != nullptr) return txn.apply_local_text_op_with(a.idx, a.doc, *held, make);
  return txn.apply_local_text_op_with(a.idx, a.doc, make);
}

// The general way of delete_with_txn_inline: any unit, styles, several runs.
Result<void, QuomError> delete_general(const TextHandler& handle, Transaction& txn, uint64_t pos,
                                       uint64_t len, PosType unit) {
  QUOM_TRY(check_delete_range(handle, pos, len, unit));
  const uint64_t end = pos + len;  // cannot overflow: checked
  const BasicHandler* a = handle.attached();
  if (a == nullptr) return err(misuse_detached());

  uint64_t event_start = pos;
  uint64_t event_len = len;
  const richtext::EntityRanges ranges =
      handler::with_text_state(*a, [&](RichtextContainerState& text) {
        const richtext::RichtextState& rope = text.rope();
        if (unit != PosType::kUnicode || !never_styled(rope)) {
          event_start = rope.index_to_event_index(pos, unit);
          event_len = rope.index_to_event_index(end, unit) - event_start;
        }
        return rope.get_text_entity_ranges(event_start, event_len, PosType::kEvent);
      });
  uint64_t event_end = event_start + event_len;
  for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
    QUOM_TRY(txn.apply_local_text_op_with(
        a->idx, a->doc,
        [&](RichtextContainerState&, OpSlot<LocalTextOp>& op) -> Result<void, QuomError> {
          delete_op(op, *it, event_end);
          return {};
        }));
    event_end -= it->event_len;
  }
  return {};
}

// delete_with_txn_inline's body, inline in delete_.
[[gnu::always_inline]] inline Result<void, QuomError> delete_in_txn(const TextHandler& handle,
                                                                    Transaction& txn, uint64_t pos,
                                                                    uint64_t len, PosType unit) {
  if (len == 0) return {};
  const BasicHandler* a = handle.attached();
  if (a != nullptr && unit == PosType::kUnicode) {
    bool general = false;
    QUOM_TRY(delete_plain(txn, nullptr, *a, pos, len, general));
    if (!general) return {};
  }
  return delete_general(handle, txn, pos, len, unit);
}

}  // namespace

Result<void, QuomError> TextHandler::delete_(uint64_t pos, uint64_t len_, PosType unit) const {
  if (len_ == 0) return {};
  if (auto* local = inner.detached()) {
    QUOM_TRY(check_delete_range(*this, pos, len_, unit));
    auto text = local->lock();
    const richtext::EntityRanges ranges = text->rope.get_text_entity_ranges(pos, len_, unit);
    // From the last: earlier entity indexes stay valid.
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
      text->rope.drain_by_entity_index(it->entity_start, it->entity_end - it->entity_start);
    }
    return {};
  }
  // The transaction form checks the range; a document that cannot open one reports a bad range
  // first all the same.
  if (attached()->doc.is_readonly_detached()) QUOM_TRY(check_delete_range(*this, pos, len_, unit));
  if (unit == PosType::kUnicode) {
    // Typing: the slot, the op log and the state in one lock round trip.
    const BasicHandler& a = *attached();
    bool general = false;
    std::optional<Result<void, QuomError>> typed = handler::try_in_txn_holding_doc_locks(
        a.doc, [&](Transaction& txn, const Transaction::HeldDocLocks& held) {
          return delete_plain(txn, &held, a, pos, len_, general);
        });
    if (typed && (!typed->ok() || !general)) return std::move(*typed);
    if (general) {
      return handler::run_in_txn(
          a.doc, [&](Transaction& txn) { return delete_general(*this, txn, pos, len_, unit); });
    }
  }
  return handler::run_in_txn(attached()->doc, [&](Transaction& txn) {
    return delete_in_txn(*this, txn, pos, len_, unit);
  });
}

Result<void, QuomError> TextHandler::delete_with_txn_inline(Transaction& txn, uint64_t pos,
                                                            uint64_t len_, PosType unit) const {
  return delete_in_txn(*this, txn, pos, len_, unit);
}

namespace handler {

std::optional<uint64_t> unicode_to_text_pos(std::string_view s, uint64_t u, PosType to) {
  uint64_t acc = 0;
  uint64_t chars = 0;
  size_t i = 0;
  while (chars < u && i < s.size()) {
    const size_t w = utf8_char_len(static_cast<uint8_t>(s[i]));
    if (to == PosType::kBytes || to == PosType::kUtf16) acc += char_units(w, to);
    ++chars;
    i += w;
  }
  if (chars < u) return std::nullopt;
  if (to == PosType::kBytes || to == PosType::kUtf16) return acc;
  return u;
}

}  // namespace handler
}  // namespace quom
