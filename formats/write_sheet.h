// The workbook writers: the first sheet as CSV text, every sheet as an Office Open XML workbook
// (XLSX) and as an OpenDocument spreadsheet (ODS), all built in memory.
//
//   sheet::ComputedValues values = ...;   // the calculated values the host holds, may be empty
//   quom::Bytes csv = QUOM_TRY(write::csv(doc, values));
//   quom::Bytes xlsx = QUOM_TRY(write::xlsx(doc, values));
//   quom::Bytes ods = QUOM_TRY(write::ods(doc, values));
//
// Every writer reads the sheets with sheet::read and takes a cell's calculated value from
// `values` under the sheet's id and the cell's address text. A Python formula (a source beginning
// with "=" without the officeFormula flag) is written as its calculated value, its source kept in
// a note. A character XML cannot hold is U+FFFD in ODS and in what XLSX keeps outside its cells'
// texts (sheet names, formulas, notes, number formats); a cell's text keeps it by the format's own
// escape (formats/xlsx_text.h). Cost: linear in the cells; the XLSX writer also writes and reads
// back one scratch file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "engine/sheet_input.h"
#include "formats/error.h"
#include "quom-internal/quom/quom_doc.h"

namespace tessavant::formats::write {

// The first sheet's display texts, "," between columns and "\r\n" after every row, a text holding
// a comma, a double quote, a carriage return or a line feed quoted with its quotes doubled.
// Fails with "workbook has no sheet", and with "CSV export area exceeds one million cells" when
// the rows times the columns up to the last cell exceed 1,000,000.
quom::Result<quom::Bytes, Error> csv(const quom::QuomDoc& doc,
                                     const engine::sheet::ComputedValues& values);

// The XLSX workbook. The library writes it into a fresh folder of mode 0700 made under
// `scratch_parent`, whose bytes are read back; the folder goes whatever happens. Fails with the
// library's message (a sheet name it rejects, a string longer than a cell holds, a failed save)
// or with the scratch folder's error.
quom::Result<quom::Bytes, Error> xlsx(const quom::QuomDoc& doc,
                                      const engine::sheet::ComputedValues& values);
quom::Result<quom::Bytes, Error> xlsx(const quom::QuomDoc& doc,
                                      const engine::sheet::ComputedValues& values,
                                      const std::filesystem::path& scratch_parent);

// An XLSX formula (no leading "=") with "_xlfn." before each call of a function newer than the
// format's first version, unless it holds "_xlfn." already: "CONCAT(A1,B1)" gives
// "_xlfn.CONCAT(A1,B1)". Strings between double quotes are left alone.
std::string xlsx_future_functions(std::string_view formula);

// The content of "office:spreadsheet": one "table:table" per sheet with its columns, rows and
// cells. The column, cell and number styles are appended to `automatic_styles`.
std::string odf_sheets(const quom::QuomDoc& doc, const engine::sheet::ComputedValues& values,
                       std::string& automatic_styles);

// An Office formula's text after its "=" in ODF form: references in brackets ("A1" as "[.A1]",
// "Sheet2!A1:B3" as "[Sheet2.A1:.B3]") and ";" for "," outside strings.
std::string ods_formula(std::string_view formula);

// The ODS package of odf_sheets. Fails only with the package writer's errors.
quom::Result<quom::Bytes, Error> ods(const quom::QuomDoc& doc,
                                     const engine::sheet::ComputedValues& values);

}  // namespace tessavant::formats::write
