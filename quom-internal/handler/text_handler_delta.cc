// The text as a whole: deltas in and out, slices, the rich-text value, stable cursors and the
// copy of a text into a new container.
#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/panic.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/handler/text_handler.h"
#include "quom-internal/handler/text_handler_internal.h"
#include "quom-internal/handler/value_or_handler.h"
#include "quom-internal/handler/with_txn.h"
#include "quom-internal/state/richtext_container_state.h"
#include "quom-internal/txn/transaction.h"
#include "quom-internal/utils/utf8.h"

namespace quom {
namespace {

using richtext::PosType;
using namespace handler::text_internal;

// Marks that apply_delta_with_txn applies once every step is in: keys in key order.
struct PendingMark {
  std::vector<std::pair<InternalString, QuomValue>> styles;
  uint64_t start = 0;
  uint64_t end = 0;
};

// One Insert per span in document order, styles as attributes (null values included), spans of
// equal attributes joined.
std::vector<TextDelta> delta_of(const richtext::RichtextState& rope) {
  std::vector<TextDelta> out;
  for (const richtext::RichtextSpan& span : rope.iter()) {
    if (span.text.bytes().empty()) continue;
    std::optional<QuomMap> attributes = span.attributes.to_option_map();
    if (!out.empty()) {
      auto& last = std::get<TextDelta::Insert>(out.back().variant);
      if (last.attributes == attributes) {
        last.insert += span.text.bytes();
        continue;
      }
    }
    out.emplace_back(TextDelta::Insert{std::string(span.text.bytes()), std::move(attributes)});
  }
  return out;
}

}  // namespace

Result<void, QuomError> TextHandler::apply_delta(const std::vector<TextDelta>& delta) const {
  if (auto* local = inner.detached()) {
    auto held = local->lock();
    return err(QuomError::NotImplemented{"`apply_delta` on a detached text container"});
  }
  return handler::run_in_txn(attached()->doc,
                             [&](Transaction& txn) { return apply_delta_with_txn(txn, delta); });
}

Result<void, QuomError> TextHandler::apply_delta_with_txn(
    Transaction& txn, const std::vector<TextDelta>& delta) const {
  uint64_t index = 0;
  std::vector<PendingMark> marks;
  const QuomMap no_attributes;
  for (const TextDelta& step : delta) {
    if (const auto* ins = std::get_if<TextDelta::Insert>(&step.variant)) {
      const uint64_t n = count_unicode_scalars(ins->insert);
      if (n == 0) continue;
      uint64_t end = 0;
      if (__builtin_add_overflow(index, n, &end)) {
        return err(out_of_bound(std::numeric_limits<uint64_t>::max(), len_unicode()));
      }
      const QuomMap& attributes = ins->attributes ? *ins->attributes : no_attributes;
      StyleOverrides overrides =
          QUOM_TRY(insert_with_txn_and_attr(txn, index, ins->insert, &attributes, PosType::kEvent));
      // One mark per key, in key order, as for a retain.
      std::sort(overrides.begin(), overrides.end(),
                [](const auto& x, const auto& y) { return x.first.str() < y.first.str(); });
      marks.push_back(PendingMark{std::move(overrides), index, end});
      index = end;
    } else if (const auto* retain = std::get_if<TextDelta::Retain>(&step.variant)) {
      const uint64_t start = index;
      if (__builtin_add_overflow(index, retain->retain, &index)) {
        return err(out_of_bound(std::numeric_limits<uint64_t>::max(), len_unicode()));
      }
      if (retain->attributes && !retain->attributes->empty()) {
        PendingMark m{{}, start, index};
        for (const auto& [key, value] : *retain->attributes) {
          m.styles.emplace_back(InternalString(key), value);
        }
        marks.push_back(std::move(m));
      }
    } else {
      const auto& del = std::get<TextDelta::Delete>(step.variant);
      QUOM_TRY(delete_with_txn_inline(txn, index, del.delete_, PosType::kEvent));
    }
  }
  if (marks.empty()) return {};

  uint64_t len = len_unicode();
  for (const PendingMark& m : marks) {
    if (m.start >= len) {
      // A mark past the end pads the text with newlines up to and including its start.
      QUOM_TRY(insert_with_txn(txn, len, std::string(m.start - len + 1, '\n'), PosType::kEvent));
      len = m.start + 1;
    }
    for (const auto& [key, value] : m.styles) {
      QUOM_TRY(mark_with_txn(txn, m.start, m.end, key.str(), value, PosType::kEvent));
    }
  }
  return {};
}

std::vector<TextDelta> TextHandler::get_delta() const {
  if (auto* local = inner.detached()) return delta_of(local->lock()->rope);
  return handler::with_text_state(
      *attached(), [](RichtextContainerState& text) { return delta_of(text.rope()); });
}

Result<std::vector<TextDelta>, QuomError> TextHandler::slice_delta(uint64_t start, uint64_t end,
                                                                   PosType unit) const {
  if (end < start) return err(QuomError::EndIndexLessThanStartIndex{start, end});
  if (start == end) return std::vector<TextDelta>{};
  const uint64_t l = len(unit);
  if (end > l) return err(out_of_bound(end, l));
  QUOM_TRY(validate_text_boundary(start, unit));
  QUOM_TRY(validate_text_boundary(end, unit));
  Result<std::vector<richtext::StyledText>, QuomError> sliced =
      inner.detached() != nullptr
          ? inner.detached()->lock()->rope.slice_delta(start, end, unit)
          : handler::with_text_state(*attached(), [&](RichtextContainerState& text) {
              return text.rope().slice_delta(start, end, unit);
            });
  if (!sliced.ok()) return err(sliced.error());
  std::vector<richtext::StyledText> pieces = std::move(sliced).value();
  std::vector<TextDelta> out;
  out.reserve(pieces.size());
  for (richtext::StyledText& piece : pieces) {
    QuomMap attributes = piece.attributes.to_map_without_null_value();
    std::optional<QuomMap> attrs;
    if (!attributes.empty()) attrs = std::move(attributes);
    out.emplace_back(TextDelta::Insert{std::move(piece.text), std::move(attrs)});
  }
  return out;
}

QuomValue TextHandler::get_richtext_value() const {
  if (auto* local = inner.detached()) return local->lock()->rope.get_richtext_value();
  return handler::with_text_state(
      *attached(), [](RichtextContainerState& text) { return text.rope().get_richtext_value(); });
}

std::optional<Cursor> TextHandler::get_cursor_internal(uint64_t pos, Side side,
                                                       bool event_index) const {
  const BasicHandler* a = attached();
  if (a == nullptr) return std::nullopt;
  std::optional<ID> at;
  uint64_t len = 0;
  handler::with_text_state(*a, [&](RichtextContainerState& text) {
    const richtext::RichtextState& rope = text.rope();
    len = rope.len_unicode();
    if (pos < rope.len(event_index ? PosType::kEvent : PosType::kUnicode)) {
      at = rope.get_stable_position_at_event_index(
          pos, event_index ? PosType::kEvent : PosType::kUnicode);
    }
  });
  if (len == 0) return Cursor{std::nullopt, a->id, side == Side::kMiddle ? Side::kLeft : side, 0};
  if (pos >= len) return Cursor{std::nullopt, a->id, Side::kRight, len};
  if (at) return Cursor{at, a->id, side, pos};
  return std::nullopt;
}

Result<TextHandler, QuomError> TextHandler::attach(Transaction& txn, const BasicHandler& parent,
                                                   const ContainerID& target) const {
  if (target.container_type() != ContainerType::Text) {
    QUOM_PANIC("attach of a Text handle to the id " + quom::to_string(target));
  }
  Handler h = Handler::new_attached(target, parent.doc);
  TextHandler out = std::get<TextHandler>(std::move(h.variant));
  if (auto* local = inner.detached()) {
    auto text = local->lock();
    std::vector<TextDelta> spans;
    for (const richtext::RichtextSpan& span : text->rope.iter()) {
      if (span.text.bytes().empty()) continue;
      spans.emplace_back(
          TextDelta::Insert{std::string(span.text.bytes()), span.attributes.to_option_map()});
    }
    QUOM_TRY(out.apply_delta_with_txn(txn, spans));
    return out;
  }
  QUOM_TRY(out.apply_delta_with_txn(txn, get_delta()));
  return out;
}

QuomValue TextHandler::get_value() const {
  if (const BasicHandler* a = attached()) return a->get_value();
  return QuomValue(inner.detached()->lock()->rope.to_string());
}

Handler TextHandler::to_handler() const {
  return *this;
}

std::string debug_string(const TextDelta& d) {
  auto attrs = [](const std::optional<QuomMap>& a) {
    return a ? "Some(" + debug_string(QuomValue(*a)) + ")" : std::string("None");
  };
  if (const auto* r = std::get_if<TextDelta::Retain>(&d.variant)) {
    return "Retain { retain: " + std::to_string(r->retain) +
           ", attributes: " + attrs(r->attributes) + " }";
  }
  if (const auto* i = std::get_if<TextDelta::Insert>(&d.variant)) {
    return "Insert { insert: " + debug_string(QuomValue(i->insert)) +
           ", attributes: " + attrs(i->attributes) + " }";
  }
  return "Delete { delete: " + std::to_string(std::get<TextDelta::Delete>(d.variant).delete_) +
         " }";
}

std::ostream& operator<<(std::ostream& os, const TextDelta& d) {
  return os << debug_string(d);
}

}  // namespace quom
