#include "quom-internal/op/list_op.h"

#include <fmt/format.h>

#include "base/panic.h"
#include "quom-internal/utils/overloaded.h"
#include "quom-internal/utils/utf8.h"

namespace quom {
namespace {

void check_single_atom(size_t from, size_t to) {
  if (!(from == 0 && to == 1)) QUOM_PANIC("assertion failed: from == 0 && to == 1");
}

// The byte offset of Unicode offset `pos` in `text`, which holds `unicode_len` scalars.
uint32_t byte_offset(std::string_view text, uint32_t unicode_len, size_t pos) {
  if (pos > unicode_len) QUOM_PANIC("unicode index should be valid");
  if (text.size() == unicode_len) return static_cast<uint32_t>(pos);  // all ASCII
  std::optional<size_t> offset = unicode_to_byte_offset(text, pos);
  if (!offset) QUOM_PANIC("unicode index should be valid");
  return static_cast<uint32_t>(*offset);
}

}  // namespace

size_t InnerListOp::atom_len_of_other_kinds() const {
  return std::visit(Overloaded{
                        [](const Insert& v) { return v.slice.len(); },
                        [](const InsertText& v) { return size_t{v.unicode_len}; },
                        [](const DeleteSpanWithId& v) { return v.atom_len(); },
                        [](const auto&) { return size_t{1}; },
                    },
                    variant);
}

InnerListOp InnerListOp::slice(size_t from, size_t to) const {
  return std::visit(Overloaded{
                        [&](const Insert& v) -> InnerListOp {
                          return Insert{v.slice.slice(from, to), v.pos + from};
                        },
                        [&](const InsertText& v) -> InnerListOp {
                          if (from > to) QUOM_PANIC("unicode index should be valid");
                          std::string_view text = v.slice.bytes();
                          uint32_t start = byte_offset(text, v.unicode_len, from);
                          uint32_t end = byte_offset(text, v.unicode_len, to);
                          return InsertText{v.slice.slice(start, end),
                                            static_cast<uint32_t>(to - from),
                                            static_cast<uint32_t>(v.pos + from)};
                        },
                        [&](const DeleteSpanWithId& v) -> InnerListOp { return v.slice(from, to); },
                        [&](const auto& v) -> InnerListOp {
                          check_single_atom(from, to);
                          return v;
                        },
                    },
                    variant);
}

bool InnerListOp::is_mergable_other_kinds(const InnerListOp& next) const {
  if (const auto* a = get_if<Insert>()) {
    const auto* b = next.get_if<Insert>();
    return b && b->pos == a->pos + a->slice.len() && a->slice.is_mergable(b->slice);
  }
  if (const auto* a = get_if<DeleteSpanWithId>()) {
    const auto* b = next.get_if<DeleteSpanWithId>();
    return b && a->is_mergable(*b);
  }
  return false;
}

void InnerListOp::merge_other_kinds(const InnerListOp& next) {
  if (auto* a = std::get_if<Insert>(&variant)) {
    if (const auto* b = next.get_if<Insert>()) return a->slice.merge(b->slice);
  } else if (auto* a = std::get_if<DeleteSpanWithId>(&variant)) {
    if (const auto* b = next.get_if<DeleteSpanWithId>()) return a->merge(*b);
  }
  QUOM_PANIC("internal error: entered unreachable code");
}

size_t InnerListOp::estimate_storage_size(ContainerType kind) const {
  return std::visit(Overloaded{
                        [&](const Insert& v) -> size_t {
                          if (kind == ContainerType::List || kind == ContainerType::MovableList) {
                            return 4 * v.slice.len();
                          }
                          if (kind == ContainerType::Text) return v.slice.len();
                          QUOM_PANIC("internal error: entered unreachable code");
                        },
                        [](const InsertText& v) -> size_t { return v.slice.size(); },
                        [](const DeleteSpanWithId&) -> size_t { return 8; },
                        [](const Move&) -> size_t { return 8; },
                        [](const Set&) -> size_t { return 7; },
                        [](const StyleStart&) -> size_t { return 10; },
                        [](const StyleEnd&) -> size_t { return 1; },
                    },
                    variant);
}

std::string debug_string(const InnerListOp& op) {
  return std::visit(
      Overloaded{
          [](const InnerListOp::Insert& v) {
            return fmt::format("Insert {{ slice: {}, pos: {} }}", debug_string(v.slice), v.pos);
          },
          [](const InnerListOp::InsertText& v) {
            return fmt::format("InsertText {{ slice: {:?}, unicode_len: {}, pos: {} }}",
                               v.slice.bytes(), v.unicode_len, v.pos);
          },
          [](const DeleteSpanWithId& v) { return fmt::format("Delete({})", debug_string(v)); },
          [](const InnerListOp::Move& v) {
            return fmt::format("Move {{ from: {}, elem_id: {}, to: {} }}", v.from,
                               debug_string(v.elem_id), v.to);
          },
          [](const InnerListOp::Set& v) {
            return fmt::format("Set {{ elem_id: {}, value: {} }}", debug_string(v.elem_id),
                               debug_string(v.value));
          },
          [](const InnerListOp::StyleStart& v) {
            return fmt::format("StyleStart {{ start: {}, end: {}, key: {}, value: {}, info: {} }}",
                               v.start, v.end, debug_string(v.key), debug_string(v.value),
                               debug_string(v.info));
          },
          [](const InnerListOp::StyleEnd&) { return std::string("StyleEnd"); },
      },
      op.variant);
}

std::ostream& operator<<(std::ostream& os, const InnerListOp& op) {
  return os << debug_string(op);
}

}  // namespace quom
