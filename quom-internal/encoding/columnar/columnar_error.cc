#include "quom-internal/encoding/columnar/columnar_error.h"

namespace quom {

QuomError to_quom_error(const ColumnarError& e) {
  switch (e.kind) {
    case ColumnarErrorKind::kColumnDecode:
    case ColumnarErrorKind::kOverflow:
      return QuomError::DecodeError{"Failed to decode Columnar: " + e.message};
    case ColumnarErrorKind::kCompact:
      break;
  }
  return QuomError::Unknown{e.message};
}

ColumnarError::operator QuomError() const {
  return to_quom_error(*this);
}

std::ostream& operator<<(std::ostream& os, const ColumnarError& e) {
  static constexpr const char* kNames[] = {"ColumnDecode", "Overflow", "Compact"};
  return os << kNames[static_cast<int>(e.kind)] << "(" << e.message << ")";
}

}  // namespace quom
