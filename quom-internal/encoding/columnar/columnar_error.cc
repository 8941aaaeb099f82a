#include "quom-internal/encoding/columnar/columnar_error.h"

namespace quom {

std::ostream& operator<<(std::ostream& os, const ColumnarError& e) {
  static constexpr const char* kNames[] = {"ColumnDecode", "Overflow", "Compact"};
  return os << kNames[static_cast<int>(e.kind)] << "(" << e.message << ")";
}

}  // namespace quom
