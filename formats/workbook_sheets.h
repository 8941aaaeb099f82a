// The sheets of a workbook read and judged before any is written: each sheet's cells, made into
// native cells once per run and stored by address, with what they take of the workbook's bounds.
// XLSX sheet parts are read several at once; the caller takes the verdicts in sheet order,
// reading again in turn any sheet whose reading ahead is not what reading in turn gives:
//
//   read_sheets_in_order(reader, package, count, limits, [&](size_t i, SheetReading& sheet) {
//     const uint64_t room = most - counted;
//     if (!sheet.as_read_with(room)) sheet = read_sheet(reader, nullptr, i, room);
//     ...
//     return true;
//   });
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/function_ref.h"
#include "base/result.h"
#include "engine/sheet.h"
#include "formats/error.h"
#include "formats/package.h"
#include "formats/workbook.h"
#include "formats/workbook_reader.h"

namespace tessavant::formats::read {

// The XLSX sheet features the import leaves out.
inline constexpr std::string_view kSheetFeatures[] = {
    "mergeCells", "autoFilter", "dataValidations", "conditionalFormatting",
    "drawing",    "tableParts", "sheetProtection", "hyperlinks"};

// The style whose JSON is the shortest: the flags true ("true" is shorter than "false"), no
// colours, no number format.
engine::sheet::Style shortest_style();

// One sheet's reading, and its judging when it read without being cut.
struct SheetReading {
  // None for a sheet not read.
  std::optional<quom::Result<SheetCells, Error>> cells;
  PartFeatures features{kSheetFeatures};
  std::optional<XlsxPartReading> whole;
  // Of cells read: their number and their source and formula bytes (SheetCells::count and
  // bytes), taken before `made` took the runs' texts.
  uint64_t count = 0;
  uint64_t bytes = 0;
  // Of cells read and not cut: the cells as the sheet stores them, by address, each run's value
  // text moved out of its run. A cell at the default is stored as none.
  engine::sheet::CellMap stored;
  // The native file's bytes for the cells at least, each line with the shortest style; and the
  // value fields the cells write.
  uint64_t native = 0;
  size_t writes = 0;
  // Whether a formula of those cells is outside the native Python adapter (supported_formula).
  bool formulas_outside = false;

  // Whether this is what reading the sheet with at most `most` cells gives: read, not cut, and
  // no more than `most` cells taken (a reading is the same under every most it is not cut by).
  bool as_read_with(uint64_t most) const;
};

// Reads sheet `index` with at most `most` cells from `package` (the reader's own when null, the
// only choice for ODS) and judges it.
SheetReading read_sheet(const WorkbookReader& reader, const Package* package, size_t index,
                        uint64_t most);

// The bounds of all sheets together: a workbook whose sheets pass one is refused.
struct SheetLimits {
  uint64_t cells = 0;  // the most every reading is given
  uint64_t text_bytes = 0;
  uint64_t native_bytes = 0;
};

// Reads and judges XLSX sheets 0 .. count - 1, several at once, each part from a package of its
// thread's own over `package`'s bytes, each with at most `limits.cells` cells, and calls
// take(i, reading) on the calling thread for each sheet in index order as its reading is ready
// (an empty reading for a sheet left to reading in turn), while later sheets are read. Once the
// sheets read so far fail, are cut or pass a limit together, the workbook is refused at one of
// them or before: the sheets taken after that are not read, so that at most a few readings of the
// most cells are held besides those within the limits. Once `take` returns false it is not called
// again. `package` itself is not read meanwhile: the caller may read from it in `take`.
// REQUIRES: `reader` reads XLSX from `package`.
void read_sheets_in_order(const WorkbookReader& reader, const Package& package, size_t count,
                          const SheetLimits& limits,
                          quom::FunctionRef<bool(size_t, SheetReading&)> take);

}  // namespace tessavant::formats::read
