#include "quom-internal/encoding/columnar/column_record.h"

namespace quom {

ColumnarResult<void> open_column_group(BytesView bytes, std::span<BytesView> columns) {
  ByteReader r(bytes);
  uint64_t fields = QUOM_TRY(r.len());
  if (fields == 0) return err(ColumnarError(DecodeFailure::kShape));
  return read_column_group(r, columns);
}

ColumnarResult<void> read_column_group(ByteReader& r, std::span<BytesView> columns) {
  uint64_t count = QUOM_TRY(r.len());
  if (count < columns.size()) return err(ColumnarError(DecodeFailure::kShape));
  for (BytesView& column : columns) column = QUOM_TRY(r.byte_string());
  return {};
}

ColumnarError eager_column_fault(ColumnarError inner) {
  return ColumnarError(ColumnarErrorKind::kCompact, std::move(inner.message));
}

}  // namespace quom
