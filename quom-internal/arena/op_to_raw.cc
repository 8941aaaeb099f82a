#include "quom-internal/arena/op_to_raw.h"

#include <string>
#include <utility>

#include "quom-internal/utils/overloaded.h"

namespace quom {
namespace {

RawListOp raw_list_op(const InnerListOp& op) {
  return std::visit(
      Overloaded{
          [](const InnerListOp::Insert& insert) -> RawListOp {
            const std::span<const QuomValue> values = insert.slice.values();
            return RawListOp::Insert{QuomList(values.begin(), values.end()), insert.pos};
          },
          [](const InnerListOp::InsertText& text) -> RawListOp {
            return RawListOp::Insert{
                RawListOp::Insert::Text{std::string(text.slice.bytes()), text.unicode_len},
                text.pos};
          },
          [](const auto& other) -> RawListOp { return other; },
      },
      op.variant);
}

}  // namespace

RawOpContent raw_op_content(const InnerContent& content) {
  return std::visit(Overloaded{
                        [](const InnerListOp& list) -> RawOpContent { return raw_list_op(list); },
                        [](const auto& other) -> RawOpContent { return other; },
                    },
                    content.variant);
}

}  // namespace quom
