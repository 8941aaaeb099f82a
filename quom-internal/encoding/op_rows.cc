#include "quom-internal/encoding/op_rows.h"

#include "base/panic.h"

namespace quom {
ColumnarResult<std::optional<EncodedOp>> IterableEncodedOp::next() {
  auto row = QUOM_TRY(record_.next());
  if (!row) return std::optional<EncodedOp>();
  auto [container_index, prop, value_type, len] = *row;
  return std::optional<EncodedOp>(EncodedOp{container_index, prop, value_type, len});
}

Bytes EncodedOps::encode(std::span<const EncodedOp> rows) {
  ColumnRecordWriter<DeltaRleColumn<uint32_t>, DeltaRleColumn<int32_t>, RleColumn<uint8_t>,
                     RleColumn<uint32_t>>
      w;
  for (const EncodedOp& row : rows) w.push(row.container_index, row.prop, row.value_type, row.len);
  return std::move(w).finish();
}

ColumnarResult<IterableEncodedOp> EncodedOps::decode_iter(BytesView bytes) {
  return IterableEncodedOp(QUOM_TRY(EncodedOpsRecord::open(bytes, BadRunHeader::kFails)));
}

Bytes EncodedDeleteStartIds::encode(std::span<const EncodedDeleteStartId> ids) {
  QUOM_CHECK(!ids.empty());
  ColumnRecordWriter<DeltaRleColumn<uint64_t>, DeltaRleColumn<int32_t>, DeltaRleColumn<int64_t>> w;
  for (const EncodedDeleteStartId& id : ids) w.push(id.peer_idx, id.counter, id.len);
  return std::move(w).finish();
}

ColumnarResult<std::vector<EncodedDeleteStartId>> EncodedDeleteStartIds::decode(BytesView bytes,
                                                                                size_t max_rows) {
  auto rows = QUOM_TRY((decode_column_record<DeltaRleColumn<uint64_t>, DeltaRleColumn<int32_t>,
                                             DeltaRleColumn<int64_t>>(bytes, max_rows)));
  std::vector<EncodedDeleteStartId> out;
  out.reserve(rows.size());
  for (const auto& [peer_idx, counter, len] : rows) out.push_back({peer_idx, counter, len});
  return out;
}

}  // namespace quom
