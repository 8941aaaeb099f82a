// The scan of an XLSX sheet part's text against the walk of the parsed part: a text the scan
// reads parses, and the scan tells the hooks, the styles and the features just what the walk
// tells, in the same order, also when a hook ends the reading. The first byte says at which hook
// call (0: none); the rest is the text.
#include <string>
#include <vector>

#include "formats/testing/xlsx_sheet_reading.h"
#include "fuzz/round_trip.h"

namespace quom::fuzz {
namespace {
namespace xlsx_sheet_scan_fuzz_local {

namespace reading = tessavant::formats::xlsx_sheet_reading;

void run(BytesView input) {
  if (input.empty()) return;
  const uint64_t stop_at = input[0];
  const std::string_view text = as_chars(input.subspan(1));
  const std::optional<reading::Reading> scanned = reading::scan(text, stop_at);
  if (!scanned) return;
  auto walked = reading::walk(text, stop_at);
  if (!walked.ok()) {
    // The reader checks a part's character references before it scans: only the parser reads
    // them.
    require(walked.error().chain().find("character reference") != std::string::npos,
            "xlsx sheet scan: reads a text that does not parse");
    return;
  }
  require(*scanned == *walked, "xlsx sheet scan: reads otherwise than the walk");
}

std::vector<Bytes> seeds() {
  const std::string_view kTexts[] = {
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet "
      "xmlns=\"urn:main\" xmlns:r=\"urn:r\"><dimension ref=\"A1:B2\"/><cols><col min=\"1\" "
      "max=\"2\" width=\"12.5\"/></cols><sheetData><row r=\"1\" hidden=\"1\"><c r=\"A1\" s=\"1\" "
      "t=\"s\"><v>0</v></c><c r=\"B1\" t=\"n\"><f>SUM(A1:A1)</f><v>1</v></c></row><row r=\"2\">"
      "<c r=\"A2\" t=\"str\"><f t=\"shared\" ref=\"A2:B2\" si=\"0\">IF(A1&lt;2,&quot;a&quot;,"
      "1)</f><v>a</v></c><c r=\"B2\"><f t=\"shared\" si=\"0\"/></c></row></sheetData>"
      "<mergeCells><mergeCell ref=\"A1:B1\"/></mergeCells></worksheet>",
      "<x:worksheet xmlns:x=\"urn:x\"><x:sheetData><x:row x:r='3' ><x:c x:r = \"B3\" x:t='b'>"
      "<x:v>1</x:v></x:c><x:c><x:v/><x:f/></x:c></x:row></x:sheetData></x:worksheet>",
      "<worksheet><c r=\"A1\" s=\"3\"/><sheetData><other><c r=\"A3\" s=\"5\"/></other><row>"
      "<c r=\"A5\" s=\"7\"><c r=\"A6\" s=\"8\"/><col min=\"1\" max=\"1\" width=\"9\"/></c></row>"
      "</sheetData></worksheet>",
      "<worksheet><sheetData><row><c t=\"inlineStr\"><is><t>x</t></is></c><c><v>1<!-- -->"
      "</v></c></row></sheetData></worksheet>",
  };
  std::vector<Bytes> out;
  for (const uint8_t stop : {0, 2}) {
    for (std::string_view text : kTexts) {
      Bytes bytes{stop};
      bytes.insert(bytes.end(), text.begin(), text.end());
      out.push_back(std::move(bytes));
    }
  }
  return out;
}

}  // namespace xlsx_sheet_scan_fuzz_local
}  // namespace

TESSAVANT_FUZZ_TARGET(xlsx_sheet_scan, xlsx_sheet_scan_fuzz_local::run,
                      xlsx_sheet_scan_fuzz_local::seeds);

}  // namespace quom::fuzz
