#include "quom-internal/txn/event_hint.h"

#include <fmt/format.h>

#include "base/panic.h"
#include "quom-internal/utils/overloaded.h"

namespace quom {

EventHintKind EventHint::kind() const {
  return std::visit(Overloaded{
                        [](const Mark&) { return EventHintKind::kMark; },
                        [](const InsertText&) { return EventHintKind::kInsertText; },
                        [](const DeleteText&) { return EventHintKind::kDeleteText; },
                        [](const InsertList&) { return EventHintKind::kInsertList; },
                        [](const SetList&) { return EventHintKind::kSetList; },
                        [](const Move&) { return EventHintKind::kMove; },
                        [](const DeleteList&) { return EventHintKind::kDeleteList; },
                        [](const Map&) { return EventHintKind::kMap; },
                        [](const Tree&) { return EventHintKind::kTree; },
                        [](const MarkEnd&) { return EventHintKind::kMarkEnd; },
                        [](const MapRun&) { return EventHintKind::kMapRun; },
                    },
                    variant);
}

uint64_t EventHint::atom_len() const {
  if (const auto* text = get_if<InsertText>()) return text->unicode_len;
  if (const auto* del = get_if<DeleteText>()) return del->unicode_len;
  if (const auto* list = get_if<InsertList>()) return list->len;
  if (const auto* del = get_if<DeleteList>()) return del->span.len();
  if (const auto* run = get_if<MapRun>()) return run->count;
  return 1;
}

bool EventHint::can_merge(const EventHint& next) const {
  if (const auto* a = get_if<InsertText>()) {
    const auto* b = next.get_if<InsertText>();
    return b != nullptr && continues(*a, *b);
  }
  if (const auto* a = get_if<InsertList>()) {
    const auto* b = next.get_if<InsertList>();
    return b != nullptr && a->pos + a->len == b->pos;
  }
  if (const auto* a = get_if<DeleteText>()) {
    const auto* b = next.get_if<DeleteText>();
    return b != nullptr && continues(*a, *b);
  }
  if (const auto* a = get_if<DeleteList>()) {
    const auto* b = next.get_if<DeleteList>();
    return b != nullptr && a->span.is_mergable(b->span);
  }
  if (get_if<MapRun>() != nullptr) return next.get_if<MapRun>() != nullptr;
  return false;
}

void EventHint::merge_right(const EventHint& next) {
  if (auto* a = std::get_if<InsertText>(&variant)) {
    if (const auto* b = next.get_if<InsertText>()) {
      extend(*a, *b);
      return;
    }
  } else if (auto* a = std::get_if<InsertList>(&variant)) {
    if (const auto* b = next.get_if<InsertList>()) {
      a->len += b->len;
      return;
    }
  } else if (auto* a = std::get_if<DeleteText>(&variant)) {
    if (const auto* b = next.get_if<DeleteText>()) {
      extend(*a, *b);
      return;
    }
  } else if (auto* a = std::get_if<DeleteList>(&variant)) {
    if (const auto* b = next.get_if<DeleteList>()) {
      a->span.merge(b->span);
      return;
    }
  } else if (auto* a = std::get_if<MapRun>(&variant)) {
    if (const auto* b = next.get_if<MapRun>()) {
      a->count += b->count;
      return;
    }
  }
  QUOM_PANIC("internal error: entered unreachable code");
}

std::string debug_string(const EventHint& hint) {
  return std::visit(
      Overloaded{
          [](const EventHint::Mark& h) {
            return fmt::format(
                "Mark {{ start: {}, end: {}, style: Style {{ key: \"{}\", value: {} }} }}", h.start,
                h.end, h.style.key.str(), debug_string(h.style.value));
          },
          [](const EventHint::InsertText& h) {
            return fmt::format(
                "InsertText {{ pos: {}, event_len: {}, unicode_len: {}, styles: {} }}", h.pos,
                h.event_len, h.unicode_len, debug_string(h.styles));
          },
          [](const EventHint::DeleteText& h) {
            return fmt::format("DeleteText {{ span: {}, unicode_len: {} }}", debug_string(h.span),
                               h.unicode_len);
          },
          [](const EventHint::InsertList& h) {
            return fmt::format("InsertList {{ len: {}, pos: {} }}", h.len, h.pos);
          },
          [](const EventHint::SetList& h) {
            return fmt::format("SetList {{ index: {}, value: {} }}", h.index,
                               debug_string(h.value));
          },
          [](const EventHint::Move& h) {
            return fmt::format("Move {{ value: {}, from: {}, to: {} }}", debug_string(h.value),
                               h.from, h.to);
          },
          [](const EventHint::DeleteList& h) {
            return fmt::format("DeleteList({})", debug_string(h.span));
          },
          [](const EventHint::Map& h) {
            return fmt::format("Map {{ key: \"{}\", value: {} }}", h.key.str(),
                               h.value ? "Some(" + debug_string(*h.value) + ")" : "None");
          },
          [](const EventHint::Tree& h) {
            std::string items;
            for (const TreeDiffItem& item : h.diff) {
              items += (items.empty() ? "" : ", ") + debug_string(item);
            }
            return "Tree([" + items + "])";
          },
          [](const EventHint::MarkEnd&) { return std::string("MarkEnd"); },
          [](const EventHint::MapRun& h) { return fmt::format("MapRun {{ count: {} }}", h.count); },
      },
      hint.variant);
}

}  // namespace quom
