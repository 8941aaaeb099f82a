#include "quom-internal/state/state_texts.h"

namespace quom::state_text {

std::string in_context(std::string_view context, std::string_view what) {
  std::string out;
  out.reserve(context.size() + 2 + what.size());
  out.append(context).append(": ").append(what);
  return out;
}

std::string snapshot_value_failed(DecodeFailure f) {
  return in_context("Decode snapshot value failed", decode_failure_text(f));
}

std::string list_invalid_id_table(std::string_view display) {
  return in_context(kListStateContext, in_context("invalid id table", display));
}

std::string columnar_display(const ColumnarError& e) {
  switch (e.kind) {
    case ColumnarErrorKind::kColumnDecode:
      return "`" + e.message + "` during rle decoding";
    case ColumnarErrorKind::kOverflow:
      return "overflow error";
    case ColumnarErrorKind::kCompact:
      break;
  }
  return "compact decoding error: " + e.message;
}

std::string failing_column_display() {
  return columnar_display(ColumnarError(DecodeFailure::kShape));
}

}  // namespace quom::state_text
