// The ODS workbook import over a valid package whose "content.xml" or "styles.xml" is the input
// (the first byte picks which): it either fails with an error value or makes a workbook whose
// cells lie in the grid, with its reasons sorted. Repeats stand for billions of cells, so the
// bounds are small here.
#include <string>
#include <vector>

#include "engine/sheet.h"
#include "formats/testing/zip_fixture.h"
#include "formats/workbook.h"
#include "fuzz/round_trip.h"

namespace quom::fuzz {
namespace {
namespace ods_import_fuzz_local {

namespace formats = tessavant::formats;
namespace sheet = tessavant::engine::sheet;
using formats::zip_fixture::Entry;

constexpr std::string_view kContent =
    "<office:document-content xmlns:office=\"o\" xmlns:style=\"s\" xmlns:fo=\"f\" "
    "xmlns:table=\"t\" xmlns:text=\"x\" xmlns:number=\"n\"><office:automatic-styles>"
    "<number:percentage-style style:name=\"N1\"><number:number number:decimal-places=\"2\"/>"
    "</number:percentage-style><number:date-style style:name=\"N2\"/>"
    "<style:style style:name=\"co1\" style:family=\"table-column\">"
    "<style:table-column-properties style:column-width=\"2.258cm\"/></style:style>"
    "<style:style style:name=\"ce1\" style:family=\"table-cell\">"
    "<style:table-cell-properties fo:background-color=\"#ffff00\"/>"
    "<style:text-properties fo:font-weight=\"bold\"/></style:style>"
    "<style:style style:name=\"ce2\" style:family=\"table-cell\" style:data-style-name=\"N1\"/>"
    "<style:style style:name=\"ce3\" style:family=\"table-cell\" style:data-style-name=\"N2\"/>"
    "</office:automatic-styles><office:body><office:spreadsheet>"
    "<table:table table:name=\"Data\"><table:table-column table:style-name=\"co1\" "
    "table:number-columns-repeated=\"3\"/><table:table-row>"
    "<table:table-cell table:style-name=\"ce1\" office:value-type=\"string\"><text:p>Name"
    "<text:s text:c=\"2\"/>x</text:p></table:table-cell><table:table-cell table:style-name=\"ce2\" "
    "office:value-type=\"percentage\" office:value=\"0.25\"/><table:table-cell "
    "table:style-name=\"ce3\" office:value-type=\"date\" office:date-value=\"2024-01-01\"/>"
    "</table:table-row><table:table-row table:number-rows-repeated=\"3\"><table:table-cell "
    "table:number-columns-spanned=\"2\" office:value-type=\"boolean\" "
    "office:boolean-value=\"true\"/>"
    "<table:covered-table-cell/><table:table-cell table:formula=\"of:=SUM([.A1:.B2];1)\" "
    "office:value-type=\"float\" office:value=\"3\" table:number-columns-repeated=\"4\"/>"
    "</table:table-row></table:table><table:table table:name=\"Second\"/>"
    "</office:spreadsheet></office:body></office:document-content>";

constexpr std::string_view kStyles =
    "<office:document-styles xmlns:office=\"o\" xmlns:style=\"s\" xmlns:fo=\"f\"><office:styles>"
    "<style:style style:name=\"ce1\" style:family=\"table-cell\"><style:text-properties "
    "fo:color=\"#1F4E79\" fo:font-style=\"italic\"/></style:style></office:styles>"
    "</office:document-styles>";

void run(BytesView input) {
  auto [which, body] = pick(input, 2);
  if (!is_valid_utf8(body)) return;
  const std::string part(as_chars(body));
  auto opened = formats::Package::open(formats::zip_fixture::archive({
      {.name = "content.xml", .data = which == 0 ? part : std::string(kContent)},
      {.name = "styles.xml", .data = which == 1 ? part : std::string(kStyles)},
  }));
  require(opened.ok(), "the fixture package opens");
  auto imported =
      formats::read::workbook("fuzz.ods", *opened, "ods", {.cells = 20'000, .text_bytes = 1 << 22});
  if (!imported.ok()) return;
  const std::vector<sheet::Sheet> sheets = sheet::read(imported->document.doc());
  require(!sheets.empty(), "a workbook has a sheet");
  size_t cells = 0;
  for (const sheet::Sheet& s : sheets) {
    for (const auto& [at, cell] : s.cells) {
      require(at.row < sheet::Address::kRows && at.column < sheet::Address::kColumns,
              "a cell lies in the grid");
      require(!cell.source.empty() || cell.text, "an ODS style never makes a cell");
      ++cells;
    }
  }
  require(cells <= 20'000, "no more cells than the bound");
  const std::vector<std::string>& warnings = imported->warnings;
  require(std::is_sorted(warnings.begin(), warnings.end()) &&
              std::adjacent_find(warnings.begin(), warnings.end()) == warnings.end(),
          "the reasons are sorted without repeats");
}

std::vector<Bytes> seeds() {
  return {
      with_selector(0, as_bytes(kContent)),
      with_selector(1, as_bytes(kStyles)),
      with_selector(0, as_bytes(std::string_view(
                           "<office:document-content><office:body><office:spreadsheet>"
                           "<table:table table:name=\"S\"><table:table-row "
                           "table:number-rows-repeated=\"1048576\"><table:table-cell "
                           "table:number-columns-repeated=\"16384\" table:formula=\"of:=1\"/>"
                           "</table:table-row></table:table></office:spreadsheet></office:body>"
                           "</office:document-content>"))),
  };
}

}  // namespace ods_import_fuzz_local
}  // namespace

TESSAVANT_FUZZ_TARGET(ods_import, ods_import_fuzz_local::run, ods_import_fuzz_local::seeds);

}  // namespace quom::fuzz
