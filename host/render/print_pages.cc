#include "host/render/print_pages.h"

#include <algorithm>
#include <utility>

namespace tessavant::host::render {
namespace {

uint32_t used_columns(const office::sheet::Sheet& sheet) {
  uint32_t columns = 1;
  for (const auto& [address, cell] : sheet.cells) columns = std::max(columns, address.column + 1);
  return columns;
}

// The column groups of a sheet as [first, end) pairs: a group ends before the column that would
// make it wider than 720, unless it holds no column yet.
std::vector<std::pair<uint32_t, uint32_t>> column_groups(const office::sheet::Sheet& sheet) {
  std::vector<std::pair<uint32_t, uint32_t>> groups;
  const uint32_t columns = used_columns(sheet);
  uint32_t first = 0;
  float width = 0;
  for (uint32_t column = 0; column < columns; ++column) {
    const float w = print_width(sheet, column);
    if (column > first && width + w > kPrintWidth) {
      groups.emplace_back(first, column);
      first = column;
      width = 0;
    }
    width += w;
  }
  groups.emplace_back(first, columns);
  return groups;
}

}  // namespace

uint32_t used_rows(const office::sheet::Sheet& sheet) {
  // Cells are ordered by row first, so the last one holds the largest row.
  return sheet.cells.empty() ? 1 : sheet.cells.rbegin()->first.row + 1;
}

float print_width(const office::sheet::Sheet& sheet, uint32_t column) {
  const auto it = sheet.widths.find(column);
  return it == sheet.widths.end() ? kDefaultColumnWidth : std::min(it->second, kPrintWidth);
}

quom::Result<std::vector<PrintPage>, HostError> print_pages(
    std::span<const office::sheet::Sheet> sheets) {
  std::vector<PrintPage> pages;
  for (size_t index = 0; index < sheets.size(); ++index) {
    const office::sheet::Sheet& sheet = sheets[index];
    const std::vector<std::pair<uint32_t, uint32_t>> groups = column_groups(sheet);
    const uint32_t rows = used_rows(sheet);
    for (uint32_t first_row = 0; first_row < rows; first_row += kRowsPerPage) {
      for (const auto& [first, end] : groups) {
        if (pages.size() == kMaxPrintPages) {
          return quom::err(HostError("workbook print area exceeds 1000 pages"));
        }
        pages.push_back({index, first_row, first, end});
      }
    }
  }
  return pages;
}

}  // namespace tessavant::host::render
