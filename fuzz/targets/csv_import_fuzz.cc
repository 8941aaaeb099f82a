// The CSV reader: any UTF-8 text either becomes one sheet or fails with one of the reader's own
// messages, and every stored cell lies in the grid and holds text the input contains.
#include <string>
#include <vector>

#include "base/byte_reader.h"
#include "engine/sheet.h"
#include "formats/import.h"
#include "fuzz/round_trip.h"

namespace quom::fuzz {
namespace {
namespace csv_import_fuzz_local {

namespace formats = tessavant::formats;
namespace sheet = tessavant::engine::sheet;

void run(BytesView input) {
  if (!is_valid_utf8(input)) return;
  const std::string_view text = as_chars(input);
  auto imported = formats::csv(text);
  if (!imported.ok()) {
    const std::string message = imported.error().chain();
    require(message == "CSV has an unclosed quoted field" ||
                message == "CSV is larger than the workbook grid",
            "a CSV failure is one of the reader's own");
    return;
  }
  require(imported->warnings.empty(), "a CSV import has no warnings");
  const std::vector<sheet::Sheet> sheets = sheet::read(imported->document.doc());
  require(sheets.size() == 1, "a CSV import makes one sheet");
  size_t chars = 0;
  for (const auto& [address, cell] : sheets[0].cells) {
    require(address.row < sheet::Address::kRows && address.column < sheet::Address::kColumns,
            "a cell lies in the grid");
    require(!cell.source.empty() && !cell.text && !cell.office_formula,
            "a cell holds only its typed source");
    chars += cell.source.size();
  }
  require(chars <= text.size(), "the cells hold no more than the file");
}

// The reader's edge cases, and a file as LibreOffice writes it from a sheet (UTF-8 export).
std::vector<Bytes> seeds() {
  const std::string_view kTexts[] = {
      "",
      ",,",
      "a,\"\",b",
      "\"x\"\"y\"",
      "\"a,b\r\nc\nd\rz\",e",
      "a\r\nb\nc\rd",
      "ab\"c,d\"e",
      "a\n\"b,c",
      "=1+1, x ",
      "\xef\xbb\xbf"
      "a,caf\xc3\xa9",
      "name,value,\"note, \"\"quoted\"\"\"\nalpha,1,caf\xc3\xa9\nbeta,2.5,\n",
  };
  std::vector<Bytes> out;
  for (std::string_view t : kTexts) out.emplace_back(t.begin(), t.end());
  return out;
}

}  // namespace csv_import_fuzz_local
}  // namespace

TESSAVANT_FUZZ_TARGET(csv_import, csv_import_fuzz_local::run, csv_import_fuzz_local::seeds);

}  // namespace quom::fuzz
