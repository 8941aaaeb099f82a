// Workbook import: an XLSX or ODS package turned into a new native workbook and the reasons the
// native model cannot hold all of it.
//
//   Imported imported = QUOM_TRY(read::workbook(path, package, "xlsx"));
//   imported.warnings;   // e.g. {"mergeCells workbook features"}
//
// Values and formulas come from the package's cells (stored cells only, however large the range
// they claim), styles and widths from its style parts; everything is one committed change. At
// most 1,000,000 non-empty cells, values and formulas alike, are taken.
#pragma once

#include <cstdint>
#include <pugixml.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "formats/error.h"
#include "formats/import.h"
#include "formats/package.h"

namespace tessavant::formats::read {

// What one import may take: non-empty cells, bytes of cell text (values and formulas, each
// repeat counted), and the native file's bytes. The defaults are the import's; smaller bounds keep
// fuzzing quick.
struct WorkbookBounds {
  uint64_t cells = 1'000'000;
  uint64_t text_bytes = kMaxExpandedBytes;
  // The native file the import makes, as the host saves it at once.
  uint64_t native_bytes = kMaxFileBytes;
};

// The import of `package` (already opened and bounded) as a workbook: `extension` "xlsx" reads
// it as XLSX, any other as ODS. Fails with "cannot read workbook" over the reader's message when
// the package holds no such workbook, with the refusal "sheet names outside the native workbook
// format" for a sheet name of more than 31 characters or one holding \ / ? * : [ ], with
// "workbook exceeds one million nonempty cells" past `bounds.cells`, with "workbook cells hold
// more than 200 MB of text" past `bounds.text_bytes`, with outside_native_model of "the native
// file would be larger than 50 MB" when the native file the host saves, named after `path`'s
// file name, would pass `bounds.native_bytes` (refused before any cell is written when the cells
// alone pass it), or with a part's or the engine's error. `first_save`, when given, is told the
// native file's bytes.
quom::Result<Imported, Error> workbook(std::string_view path, const Package& package,
                                       std::string_view extension,
                                       const WorkbookBounds& bounds = {},
                                       FirstSave* first_save = nullptr);

// Adds "{name} workbook features" for each of `names` that some element of `part` is named, and
// "hidden sheets, rows or columns" when an attribute "state" is other than "visible" or an
// attribute "hidden" is "1". A missing or malformed part adds nothing.
void workbook_warnings(const Package& package, std::string_view part,
                       std::span<const std::string_view> names, std::vector<std::string>& warnings);
// The same for a part already parsed.
void workbook_warnings(const pugi::xml_document& part, std::span<const std::string_view> names,
                       std::vector<std::string>& warnings);

// What workbook_warnings looks for, told element by element by a caller that walks a part for
// something else as well, so that the part is walked once.
class PartFeatures {
 public:
  explicit PartFeatures(std::span<const std::string_view> names)
      : names_(names), found_(names.size(), 0) {
    for (std::string_view name : names) {
      if (name.size() < 64) lengths_ |= uint64_t{1} << name.size();
    }
  }
  // An element of the part, by local name.
  void element(std::string_view name) {
    // Nearly every element of a sheet ("c", "v", "row") has a name of no feature's length.
    if (name.size() < 64 && (lengths_ >> name.size() & 1) == 0) return;
    for (size_t i = 0; i < names_.size(); ++i) found_[i] |= name == names_[i];
  }
  // An attribute of the part, namespace declarations included, by local name; `value` is read
  // only for the names that tell.
  void attribute(std::string_view name, const char* value) {
    if (name == "state" || name == "hidden") attribute(name, std::string_view(value));
  }
  void attribute(std::string_view name, std::string_view value) {
    if (name == "state") hidden_ = hidden_ || value != "visible";
    if (name == "hidden") hidden_ = hidden_ || value == "1";
  }
  // Adds workbook_warnings' warnings for what was told.
  void add_to(std::vector<std::string>& warnings) const;

 private:
  std::span<const std::string_view> names_;
  std::vector<char> found_;
  uint64_t lengths_ = 0;  // bit n set when some name is n bytes long (n < 64)
  bool hidden_ = false;
};

}  // namespace tessavant::formats::read
