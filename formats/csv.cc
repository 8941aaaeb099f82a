// The CSV reader: comma-separated fields, double quotes (doubled for one), records ended by CR,
// LF or CRLF in any mix; every field kept as typed, nothing trimmed or detected.
#include <fmt/format.h>

#include "base/panic.h"
#include "engine/sheet.h"
#include "formats/import.h"

namespace tessavant::formats {
namespace {
namespace csv_local {

constexpr uint32_t kRows = 1'048'576;
constexpr uint32_t kColumns = 16'384;

Error too_large() {
  return Error("CSV is larger than the workbook grid");
}

}  // namespace csv_local
}  // namespace

quom::Result<Imported, Error> csv(std::string_view text) {
  using csv_local::kColumns;
  using csv_local::kRows;
  Document document = Document::new_(Kind::Sheet);
  const std::vector<engine::sheet::Sheet> sheets = engine::sheet::read(document.doc());
  QUOM_CHECK(!sheets.empty());
  auto fresh = engine::sheet::FreshCells::open(sheets.front().map);
  if (!fresh.ok()) return quom::err(Error(to_string(fresh.error())));

  uint32_t row = 0;
  uint32_t column = 0;
  bool quoted = false;
  engine::sheet::Cell cell;
  auto write = [&]() -> quom::Result<void, Error> {
    auto set = fresh->set(row, column, cell);
    if (!set.ok()) return quom::err(Error(to_string(set.error())));
    cell.source.clear();
    return {};
  };
  // The special characters are ASCII, so stepping through bytes meets them exactly where a walk
  // over scalar values would, and every other byte is copied into the field as it is.
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (row >= kRows) return quom::err(csv_local::too_large());
    if (quoted) {
      if (c != '"') {
        cell.source += c;
        continue;
      }
      if (i + 1 < text.size() && text[i + 1] == '"') {
        cell.source += '"';
        ++i;
        continue;
      }
      quoted = false;
      continue;
    }
    switch (c) {
      case ',':
        if (column + 1 >= kColumns) return quom::err(csv_local::too_large());
        QUOM_TRY(write());
        ++column;
        break;
      case '\r':
      case '\n':
        QUOM_TRY(write());
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        ++row;
        column = 0;
        break;
      case '"':
        quoted = true;
        break;
      default:
        cell.source += c;
    }
  }
  if (quoted) return quom::err(Error("CSV has an unclosed quoted field"));
  if (!cell.source.empty()) QUOM_TRY(write());
  if (auto finished = fresh->finish(); !finished.ok()) {
    return quom::err(Error(to_string(finished.error())));
  }
  commit(document);
  return Imported{.warnings = {}, .document = std::move(document)};
}

}  // namespace tessavant::formats
