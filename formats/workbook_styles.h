// The cell formatting and column widths of an imported workbook, read from the package's own
// XML parts and written onto the sheets that the workbook import made, matched by name.
//
//   QUOM_TRY(read::xlsx_styles(document, package));   // "xl/styles.xml" and the sheet parts
//   QUOM_TRY(read::ods_styles(document, package));    // "styles.xml" and "content.xml"
//
// Only the five native style fields are read: bold, italic, text colour, fill and the number
// format, which is an Office format code or "unsupported" for one that cannot be named. Applying a
// style replaces exactly those fields and keeps a cell's source. Writes join the document's open
// transaction; nothing is committed.
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>
#include <optional>
#include <pugixml.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/document.h"
#include "engine/sheet.h"
#include "formats/error.h"
#include "formats/package.h"
#include "formats/workbook.h"

namespace tessavant::formats::read {

// XLSX: every "c" element with a style index gets that cell style (a styled cell without a value
// becomes an empty styled cell); every "col" element with a width sets its columns to
// width × 7 + 5. Without a readable "xl/styles.xml" nothing is written. Fails with "missing Office
// part {}" or "invalid Office XML: {}" for "xl/workbook.xml", its relationships or a sheet part,
// or with the engine's error.
quom::Result<void, Error> xlsx_styles(const engine::Document& document, const Package& package);
// What the styles take from one XLSX sheet part: each "c" element's address and style index,
// where it names both, in document order, and the widths its "col" elements set, by column (NAN
// where none is set), already in the engine's units.
struct XlsxPartStyles {
  std::vector<std::pair<engine::sheet::Address, uint32_t>> cells;
  std::vector<double> widths;
};
XlsxPartStyles xlsx_part_styles(const pugi::xml_document& part);
// The same, telling `features` of every element and attribute of the part in the same walk.
XlsxPartStyles xlsx_part_styles(const pugi::xml_document& part, PartFeatures* features);

// XlsxPartStyles by part name.
using XlsxPartsStyles = boost::unordered_flat_map<std::string, XlsxPartStyles>;

// What a styling of sheets the caller holds changes: the document and those sheets alike, or only
// the sheets, for a caller that writes their cells and widths itself after (an import that writes
// each cell once, styled).
enum class Styled { kDocumentAndSheets, kSheetsOnly };

// An XLSX workbook's styles as its sheets take them: the cell styles of "xl/styles.xml" and, for
// each sheet, the sheet parts whose styles and widths it takes, in the workbook's order of entries
// (an entry styles the first sheet of its name).
struct XlsxStyles {
  std::vector<engine::sheet::Style> styles;
  std::vector<std::vector<std::string>> parts;

  // Whether every part sheet `index` takes styles from is in `taken`.
  bool taken_for(size_t index, const XlsxPartsStyles& taken) const;
};
// The styles of the workbook whose sheets go by `names` (as sheet::read names them); none without
// a readable "xl/styles.xml". Fails as xlsx_styles does for "xl/workbook.xml" or its
// relationships.
quom::Result<std::optional<XlsxStyles>, Error> xlsx_styles_of(std::span<const std::string> names,
                                                              const Package& package);
// Styles `sheet`, sheet `index` of `styles`, as xlsx_styles styles it: its parts found in `taken`
// are not read again. Fails as xlsx_styles does for a sheet part.
quom::Result<void, Error> xlsx_style(engine::sheet::Sheet& sheet, const XlsxStyles& styles,
                                     size_t index, const Package& package,
                                     const XlsxPartsStyles* taken, Styled styled);

// ODS: the named cell styles of "styles.xml" and "content.xml" (content winning) applied to the
// stored cells that each styled cell element covers, repeats included; cells without content are
// never created. Column styles set their columns' widths in points. Fails with "missing Office
// part content.xml", "invalid Office XML: {}" or the engine's error.
quom::Result<void, Error> ods_styles(const engine::Document& document, const Package& package);
// The same onto `sheets`, the workbook's sheets as sheet::read gives them, for a caller that knows
// them without reading them back (an import that just made them), with "content.xml" as already
// parsed; their cells and widths are kept equal to what is written, or with kSheetsOnly to what
// would be.
quom::Result<void, Error> ods_styles(std::vector<engine::sheet::Sheet>& sheets,
                                     const Package& package, const pugi::xml_document& content,
                                     Styled styled = Styled::kDocumentAndSheets);

}  // namespace tessavant::formats::read
