#include "quom-internal/arena/op_convert.h"

#include <limits>

#include "base/panic.h"
#include "quom-internal/utils/overloaded.h"

namespace quom {
namespace {

InnerListOp convert_list_op(const SharedArena& arena, const RawListOp& op) {
  return std::visit(
      Overloaded{
          [&](const RawListOp::Insert& insert) -> InnerListOp {
            if (const QuomList* values = std::get_if<QuomList>(&insert.content)) {
              return InnerListOp::Insert{ValueSlice::from_values(QuomList(*values)), insert.pos};
            }
            auto& text = std::get<RawListOp::Insert::Text>(insert.content);
            if (insert.pos > std::numeric_limits<uint32_t>::max()) {
              QUOM_PANIC("text insert position does not fit 32 bits");
            }
            StrArena::Allocated stored = arena.alloc_str_with_slice(text.text);
            return InnerListOp::InsertText{std::move(stored.slice), text.unicode_len,
                                           static_cast<uint32_t>(insert.pos)};
          },
          [](const auto& other) -> InnerListOp { return other; },
      },
      op.variant);
}

}  // namespace

Op inner_convert_op(const SharedArena& arena, const RawOpContent& content, Counter counter,
                    ContainerIdx container) {
  InnerContent stored = std::visit(
      Overloaded{
          [&](const RawListOp& list) -> InnerContent { return convert_list_op(arena, list); },
          [](const auto& other) -> InnerContent { return other; },
      },
      content.variant);
  return Op{counter, container, std::move(stored)};
}

}  // namespace quom
