// A workbook cut into landscape print pages: each sheet's used area, its columns gathered into
// groups at most 720 points wide and its rows into bands of 25, one page per band and group,
// across then down, numbered across all sheets in sheet order.
//
//   std::vector<render::PrintPage> pages = QUOM_TRY(render::print_pages(sheet::read(doc)));
//   pages[0];   // {sheet 0, first row 0, columns 0 to 6}
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"
#include "engine/office.h"
#include "host/error.h"

namespace tessavant::host::render {

inline constexpr float kPrintWidth = 720;          // the content width of a landscape page
inline constexpr float kDefaultColumnWidth = 112;  // for a column without a stored width
inline constexpr uint32_t kRowsPerPage = 25;
inline constexpr size_t kMaxPrintPages = 1000;

// One print page: rows first_row to first_row + 24 (as far as the sheet's used rows reach) of
// columns [first_column, end_column) of the sheet at index `sheet` of the workbook.
struct PrintPage {
  size_t sheet = 0;
  uint32_t first_row = 0;
  uint32_t first_column = 0;
  uint32_t end_column = 0;
  friend bool operator==(const PrintPage&, const PrintPage&) = default;
};

// 1 + the largest row index of any stored cell, at least 1.
uint32_t used_rows(const office::sheet::Sheet& sheet);
// The width a column is printed at: its stored width limited to 720, or 112 without one.
float print_width(const office::sheet::Sheet& sheet, uint32_t column);

// Every print page of the sheets, in page order. Fails with "workbook print area exceeds 1000
// pages" when there would be more; the work stops at the 1001st page.
quom::Result<std::vector<PrintPage>, HostError> print_pages(
    std::span<const office::sheet::Sheet> sheets);

}  // namespace tessavant::host::render
