// Style marks: a pair of anchors, Start and End, sharing one style record. On an attached text
// the pair is two ops of the open transaction (style start with the expand flags of the
// document's style rules, then style end); on a detached text it goes straight into the local
// rope with flags that expand after.
#include <string>
#include <utility>

#include "quom-internal/container/richtext/style_config.h"
#include "quom-internal/container/richtext/style_op.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/handler/text_handler.h"
#include "quom-internal/handler/text_handler_internal.h"
#include "quom-internal/handler/value_or_handler.h"
#include "quom-internal/handler/with_txn.h"
#include "quom-internal/state/richtext_container_state.h"
#include "quom-internal/txn/transaction.h"

namespace quom {
namespace {

using richtext::PosType;
using namespace handler::text_internal;

// A detached text never consults style rules: every local mark expands after.
constexpr uint8_t kDetachedStyleFlags = 0x84;

// The unit the end of a mark is checked against: UTF-16 for Utf16, Unicode for every other unit.
PosType length_unit(PosType unit) {
  return unit == PosType::kUtf16 ? PosType::kUtf16 : PosType::kUnicode;
}

// The checks that need no text: start before end, no container value inside `value`.
Result<void, QuomError> check_request(uint64_t start, uint64_t end, const QuomValue& value) {
  if (start >= end) return err(QuomError::ArgErr{"Start must be less than end"});
  return handler::ensure_no_regular_container_value(value);
}

// The end against the length, then both ends on character boundaries (the rope places only
// those).
Result<void, QuomError> check_range_on_rope(const richtext::RichtextState& rope, uint64_t start,
                                            uint64_t end, PosType unit) {
  const uint64_t len = rope.len(length_unit(unit));
  if (end > len) return err(out_of_bound(end, len));
  QUOM_TRY(validate_boundary_on_rope(rope, start, unit));
  return validate_boundary_on_rope(rope, end, unit);
}

// What an attached mark records, decided under the state lock.
struct PlannedMark {
  uint32_t entity_start = 0;
  uint32_t entity_end = 0;
  uint32_t event_start = 0;
  uint32_t event_end = 0;
  TextStyleInfoFlag flags;
};

}  // namespace

Result<void, QuomError> TextHandler::mark(uint64_t start, uint64_t end, std::string_view key,
                                          const QuomValue& value) const {
  return mark_in_unit(start, end, key, value, PosType::kUnicode);
}

Result<void, QuomError> TextHandler::unmark(uint64_t start, uint64_t end, std::string_view key,
                                            PosType unit) const {
  return mark_in_unit(start, end, key, QuomValue(), unit);
}

Result<void, QuomError> TextHandler::mark_in_unit(uint64_t start, uint64_t end,
                                                  std::string_view key, const QuomValue& value,
                                                  PosType unit) const {
  auto* local = inner.detached();
  if (local == nullptr) {
    return handler::run_in_txn(attached()->doc, [&](Transaction& txn) {
      return mark_with_txn(txn, start, end, key, value, unit);
    });
  }
  auto text = local->lock();
  const InternalString k(key);
  QUOM_TRY(check_request(start, end, value));
  richtext::RichtextState& rope = text->rope;
  QUOM_TRY(check_range_on_rope(rope, start, end, unit));
  const auto [range, styles] = rope.get_entity_range_and_text_styles_at_range(start, end, unit);
  const auto [s, e] = range;
  if (styles != nullptr && styles->has_key_value(key, value)) return {};
  if (styles == nullptr && rope.range_has_style_key_value(s, e, key, value)) return {};
  if (value.is_null() && !rope.range_has_style_key(s, e, StyleKey{k})) return {};
  // Each local mark ranks above the ones before it, so that a later mark of a key wins where
  // they overlap and each keeps its own anchors apart.
  const Lamport rank = text->next_style_rank++;
  rope.mark_with_entity_index(
      s, e,
      SharedStyleOp::make(StyleOp{rank, 0, static_cast<Counter>(rank), k, value,
                                  TextStyleInfoFlag::from_byte(kDetachedStyleFlags)}));
  return {};
}

Result<void, QuomError> TextHandler::mark_with_txn(Transaction& txn, uint64_t start, uint64_t end,
                                                   std::string_view key, const QuomValue& value,
                                                   PosType unit) const {
  const BasicHandler* a = attached();
  if (a == nullptr) return err(misuse_detached());
  QUOM_TRY(check_request(start, end, value));
  const InternalString k(key);
  const Result<std::optional<PlannedMark>, QuomError> planned = handler::with_text_state(
      *a, [&](RichtextContainerState& text) -> Result<std::optional<PlannedMark>, QuomError> {
        richtext::RichtextState& rope = text.rope();
        QUOM_TRY(check_range_on_rope(rope, start, end, unit));
        PlannedMark p;
        const bool event_unit = unit == PosType::kUnicode || unit == PosType::kEvent;
        p.event_start = to_u32(event_unit ? start : rope.index_to_event_index(start, unit));
        p.event_end = to_u32(event_unit ? end : rope.index_to_event_index(end, unit));
        const auto [range, styles] =
            rope.get_entity_range_and_text_styles_at_range(start, end, unit);
        const auto [s, e] = range;
        if (styles != nullptr && styles->has_key_value(key, value)) return std::nullopt;
        if (styles == nullptr && text.has_style_key_value_in_entity_range(s, e, key, value)) {
          return std::nullopt;
        }
        if (value.is_null() && !rope.range_has_style_key(s, e, StyleKey{k})) return std::nullopt;
        const std::optional<TextStyleInfoFlag> flags =
            text.style_config()->read()->_get_style_flag(k, value.is_null());
        if (!flags) return err(QuomError::StyleConfigMissing{k});
        p.entity_start = to_u32(s);
        p.entity_end = to_u32(e);
        p.flags = *flags;
        return std::optional<PlannedMark>(p);
      });
  if (!planned.ok()) return err(planned.error());
  if (!planned.value()) return {};
  const PlannedMark& p = *planned.value();
  QUOM_TRY(txn.apply_local_op(
      a->idx, RawListOp(RawListOp::StyleStart{p.entity_start, p.entity_end, k, value, p.flags}),
      EventHint::Mark{p.event_start, p.event_end, Style{k, value}}, a->doc));
  return txn.apply_local_op(a->idx, RawListOp(RawListOp::StyleEnd{}), EventHint::MarkEnd{}, a->doc);
}

}  // namespace quom
