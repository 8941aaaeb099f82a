// The spreadsheet reader of the workbook import: sheet names in workbook order, and one sheet's
// stored cells at a time, each with its value text and its formula text as the file holds them.
//
//   auto book = QUOM_TRY(WorkbookReader::open(package, "xlsx"));
//   for (size_t i = 0; i < book.names().size(); ++i) {
//     SheetCells cells = QUOM_TRY(book.cells(i));
//     cells.each([&](uint32_t row, uint32_t column, const CellRun& run) { ... });
//   }
//
// Only stored cells are held: an ODS row or cell repeated a million times is one band or run,
// expanded by `each` as it visits, and empty repeated cells are never visited. XLSX cells come
// in row-major order whatever their order in the file (a later cell at the same address wins).
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "formats/error.h"
#include "formats/package.h"
#include "formats/read.h"
#include "formats/workbook.h"
#include "formats/workbook_styles.h"

namespace tessavant::formats {

// A value as the native cell takes it: `source` its text ("2", "true", "#N/A", an ISO date) and
// `text` whether that is literal text. `present` is false for a cell without a value.
struct CellValue {
  bool present = false;
  std::string source;
  bool text = false;
};

// Columns [column, column + columns) of every row of a band, all holding the same value and
// formula (the formula as stored: XLSX without "=", ODS as "of:=..."; empty for none).
struct CellRun {
  uint32_t column = 0;
  uint32_t columns = 1;
  CellValue value;
  // The formula's bytes [formula_at, formula_at + formula_size) of its sheet's `formulas`.
  size_t formula_at = 0;
  size_t formula_size = 0;
};

// Rows [row, row + rows), each holding the runs [first, first + count) of its sheet's `runs`
// (ordered by column, not overlapping).
struct Band {
  uint32_t row = 0;
  uint32_t rows = 1;
  size_t first = 0;
  size_t count = 0;
};

// One sheet's stored cells: bands ordered by row, not overlapping. Every band's runs lie in one
// buffer, in band order, so that a sheet's reading allocates for its runs a few times rather than
// once a row.
struct SheetCells {
  std::vector<Band> bands;
  std::vector<CellRun> runs;
  // The runs' formulas, one after another: a sheet's formulas take one buffer, not one each.
  std::string formulas;
  // The reader stopped once the sheet's cells passed the most it was asked for: the bands hold
  // only those read so far.
  bool cut = false;
  // XLSX: the cells read and taken, counting those a later cell at the same address replaced;
  // a reading with a most below this would have been cut.
  uint64_t taken = 0;

  // The number of cells the bands stand for, and their source and formula bytes in total.
  uint64_t count() const;
  uint64_t bytes() const;

  std::string_view formula(const CellRun& run) const {
    return std::string_view(formulas).substr(run.formula_at, run.formula_size);
  }
  // The runs of `band`, one of `bands`.
  std::span<const CellRun> runs_of(const Band& band) const {
    return std::span<const CellRun>(runs).subspan(band.first, band.count);
  }

  // Calls visit(row, column, run) for every cell, in row-major order.
  template <class Visit>
  auto each(Visit visit) const -> decltype(visit(0u, 0u, CellRun{})) {
    for (const Band& band : bands) {
      for (uint64_t r = band.row; r < uint64_t{band.row} + band.rows; ++r) {
        for (const CellRun& run : runs_of(band)) {
          for (uint64_t c = run.column; c < uint64_t{run.column} + run.columns; ++c) {
            QUOM_TRY(visit(static_cast<uint32_t>(r), static_cast<uint32_t>(c), run));
          }
        }
      }
    }
    return {};
  }
};

// What WorkbookReader::cells takes besides the cells of an XLSX sheet part it reads whole.
struct XlsxPartReading {
  std::string part;  // the part's name
  read::XlsxPartStyles styles;
};

class WorkbookReader {
 public:
  // Opens the workbook of `package`: "xlsx" reads "xl/workbook.xml", its relationships and the
  // shared strings; any other extension reads "content.xml" as ODS. Fails with the message of
  // the part that is missing or malformed, or that holds no workbook. A cell whose text would
  // pass `max_text_bytes` fails its sheet. Reading sheets with at most `most_cells` in all, in
  // turn, a reader needs no more of a part than the reading that is cut (`cells`): the rest is
  // not read, as the rest of a cut sheet is not.
  static quom::Result<WorkbookReader, Error> open(const Package& package,
                                                  std::string_view extension,
                                                  uint64_t max_text_bytes,
                                                  uint64_t most_cells = UINT64_MAX);

  WorkbookReader(WorkbookReader&&) noexcept;
  WorkbookReader& operator=(WorkbookReader&&) noexcept;
  ~WorkbookReader();

  // Every sheet's name, in the workbook's order.
  const std::vector<std::string>& names() const;

  // The stored cells of sheet `index`; a chart sheet has none. Fails when the sheet's part is
  // missing or malformed, or a cell's reference, number or shared string does not read. Reading
  // stops, `cut` set, once more than `most` cells are read (XLSX cells counted before a later
  // cell at the same address replaces an earlier one), so a sheet past a bound costs no more
  // than the bound.
  quom::Result<SheetCells, Error> cells(size_t index, uint64_t most = UINT64_MAX) const;
  // The same, for an XLSX sheet telling `features` of every element and attribute of its part and
  // taking the part's styles (read::xlsx_part_styles) in the walk of its cells: `whole` holds
  // them, with the part's name, when the part was read whole, and is none otherwise (and for
  // ODS). The part is not kept for take_part.
  quom::Result<SheetCells, Error> cells(size_t index, uint64_t most, read::PartFeatures& features,
                                        std::optional<XlsxPartReading>& whole) const;
  // The same for XLSX, the part read from `package`: the reader's own or one over the same bytes
  // (Package::sibling). Calls each with a package of its own may run at once: they only read what
  // the reader holds.
  // REQUIRES: the reader reads XLSX.
  quom::Result<SheetCells, Error> cells(size_t index, uint64_t most, read::PartFeatures& features,
                                        std::optional<XlsxPartReading>& whole,
                                        const Package& package) const;

  // ODS: "content.xml" as parsed (an empty document for XLSX).
  const pugi::xml_document& content() const;

  // XLSX: the name and the parsed part of sheet `index`, taken from the reader, when the last
  // `cells` of a sheet with that part read it whole; none otherwise. The reader keeps no copy, so
  // a caller that reads what else it needs from the part at once frees it before the next sheet.
  std::optional<std::pair<std::string, pugi::xml_document>> take_part(size_t index);

  // The reader's state, known only to its source file.
  struct Impl;

 private:
  explicit WorkbookReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The reads of a part a reader stops (read::part_until) once more than `most` cells are passed
// that its reading surely stores or fails on: of an XLSX sheet part, or of the tables of an ODS
// content part in turn. A reading of the start of the part is then cut, as that of the whole.
read::TagStop xlsx_cells_past(uint64_t most);
read::TagStop ods_cells_past(uint64_t most);

// With `on` false, an import's sheet parts are parsed and walked, never scanned: the road that a
// scan must equal. For tests; not thread-safe.
void set_sheet_part_scans_for_test(bool on);

// The shortest decimal digits that read back as `value`, positional, without exponent or
// trailing ".0": 2 as "2", 0.1 as "0.1", 1e21 as "1" and 21 zeros.
std::string number_text(double value);
// number_text of the number `text` reads as (read::decimal), none when it reads as none.
std::optional<std::string> number_source(std::string_view text);
// The same into `out`, reusing its storage: false, `out` unchanged, when `text` reads as none.
bool number_source_into(std::string_view text, std::string& out);

}  // namespace tessavant::formats
