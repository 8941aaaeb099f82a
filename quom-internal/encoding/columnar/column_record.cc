#include "quom-internal/encoding/columnar/column_record.h"

namespace quom {

ColumnarResult<std::vector<BytesView>> open_column_group(BytesView bytes, size_t columns) {
  ByteReader r(bytes);
  uint64_t fields = QUOM_TRY(r.len());
  if (fields == 0) return err(ColumnarError(DecodeFailure::kShape));
  return read_column_group(r, columns);
}

ColumnarResult<std::vector<BytesView>> read_column_group(ByteReader& r, size_t columns) {
  uint64_t count = QUOM_TRY(r.len());
  if (count < columns) return err(ColumnarError(DecodeFailure::kShape));
  std::vector<BytesView> out;
  out.reserve(columns);
  for (size_t i = 0; i < columns; ++i) out.push_back(QUOM_TRY(r.byte_string()));
  return out;
}

ColumnarError eager_column_fault(ColumnarError inner) {
  return ColumnarError(ColumnarErrorKind::kCompact, std::move(inner.message));
}

}  // namespace quom
