#include "quom-internal/encoding/owned_value.h"

#include <fmt/format.h>

#include "quom-common/text_helpers.h"
#include "quom-internal/utils/overloaded.h"

namespace quom {
namespace {

std::string bytes_debug(const Bytes& b) {
  return fmt::format("[{}]", fmt::join(b, ", "));
}

}  // namespace

ValueKind OwnedValue::kind() const {
  using K = ValueKind;
  return std::visit(Overloaded{
                        [](const Null&) { return K{K::kNull}; },
                        [](const True&) { return K{K::kTrue}; },
                        [](const False&) { return K{K::kFalse}; },
                        [](const I64&) { return K{K::kI64}; },
                        [](const F64&) { return K{K::kF64}; },
                        [](const Str&) { return K{K::kStr}; },
                        [](const Binary&) { return K{K::kBinary}; },
                        [](const ContainerIdx&) { return K{K::kContainerIdx}; },
                        [](const DeleteOnce&) { return K{K::kDeleteOnce}; },
                        [](const DeleteSeq&) { return K{K::kDeleteSeq}; },
                        [](const DeltaInt&) { return K{K::kDeltaInt}; },
                        [](const QuomValue&) { return K{K::kQuomValue}; },
                        [](const MarkStart&) { return K{K::kMarkStart}; },
                        [](const EncodedTreeMove&) { return K{K::kTreeMove}; },
                        [](const RawTreeMove&) { return K{K::kRawTreeMove}; },
                        [](const ListMove&) { return K{K::kListMove}; },
                        [](const ListSet&) { return K{K::kListSet}; },
                        [](const OwnedFutureValue& f) { return K{f.kind}; },
                    },
                    variant);
}

std::string debug_string(const OwnedValue& v) {
  using O = OwnedValue;
  return std::visit(
      Overloaded{
          [](const O::Null&) -> std::string { return "Null"; },
          [](const O::True&) -> std::string { return "True"; },
          [](const O::False&) -> std::string { return "False"; },
          [](const O::I64& x) { return fmt::format("I64({})", x.value); },
          [](const O::F64& x) { return fmt::format("F64({})", x.value); },
          [](const O::Str& x) { return fmt::format("Str({})", quote_escaped(x.value.str())); },
          [](const O::Binary& x) { return fmt::format("Binary({})", bytes_debug(x.value.get())); },
          [](const O::ContainerIdx& x) { return fmt::format("ContainerIdx({})", x.value); },
          [](const O::DeleteOnce&) -> std::string { return "DeleteOnce"; },
          [](const O::DeleteSeq&) -> std::string { return "DeleteSeq"; },
          [](const O::DeltaInt& x) { return fmt::format("DeltaInt({})", x.value); },
          [](const O::QuomValue& x) { return fmt::format("QuomValue({})", debug_string(x.value)); },
          [](const O::MarkStart& x) {
            return fmt::format("MarkStart(MarkStart {{ len: {}, key: {}, value: {}, info: {} }})",
                               x.len, debug_string(x.key), debug_string(x.value), x.info);
          },
          [](const O::EncodedTreeMove& x) {
            return fmt::format(
                "TreeMove(EncodedTreeMove {{ target_idx: {}, is_parent_null: {}, parent_idx: {}, "
                "position: {} }})",
                x.target_idx, x.is_parent_null, x.parent_idx, x.position);
          },
          [](const O::RawTreeMove& x) {
            return fmt::format(
                "RawTreeMove(RawTreeMove {{ subject_peer_idx: {}, subject_cnt: {}, "
                "is_parent_null: {}, parent_peer_idx: {}, parent_cnt: {}, position_idx: {} }})",
                x.subject_peer_idx, x.subject_cnt, x.is_parent_null, x.parent_peer_idx,
                x.parent_cnt, x.position_idx);
          },
          [](const O::ListMove& x) {
            return fmt::format("ListMove {{ from: {}, from_idx: {}, lamport: {} }}", x.from,
                               x.from_idx, x.lamport);
          },
          [](const O::ListSet& x) {
            return fmt::format("ListSet {{ peer_idx: {}, lamport: {}, value: {} }}", x.peer_idx,
                               x.lamport, debug_string(x.value));
          },
          [](const O::OwnedFutureValue& x) {
            return fmt::format("Future(Unknown {{ kind: {}, data: {} }})", x.kind,
                               bytes_debug(x.data.get()));
          },
      },
      v.variant);
}

std::ostream& operator<<(std::ostream& os, const OwnedValue& v) {
  return os << debug_string(v);
}

}  // namespace quom
