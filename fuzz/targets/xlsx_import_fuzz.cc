// The XLSX workbook import over a valid package one of whose parts is the input (the first byte
// picks the sheet part, the workbook, its relationships, the shared strings or the styles): it
// either fails with an error value or makes a workbook whose cells lie in the grid, with its
// reasons sorted.
#include <string>
#include <vector>

#include "engine/sheet.h"
#include "formats/testing/zip_fixture.h"
#include "formats/workbook.h"
#include "fuzz/round_trip.h"

namespace quom::fuzz {
namespace {
namespace xlsx_import_fuzz_local {

namespace formats = tessavant::formats;
namespace sheet = tessavant::engine::sheet;
using formats::zip_fixture::Entry;

constexpr std::string_view kParts[] = {
    "xl/worksheets/sheet1.xml", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
    "xl/sharedStrings.xml",     "xl/styles.xml",
};

// A small workbook of two sheets with a shared formula, styles, a merge and a hidden row.
const std::string_view kDefaults[] = {
    "<worksheet><cols><col min=\"1\" max=\"3\" width=\"12\"/></cols><sheetData>"
    "<row r=\"1\"><c r=\"A1\" t=\"s\" s=\"1\"><v>0</v></c><c r=\"B1\" t=\"b\"><v>1</v></c>"
    "<c r=\"C1\"><v>0.30000000000000004</v></c></row><row r=\"2\" hidden=\"1\">"
    "<c r=\"A2\"><f t=\"shared\" ref=\"A2:A3\" si=\"0\">C1*2+$C$1</f><v>1</v></c>"
    "<c r=\"B2\" t=\"inlineStr\"><is><t>in</t></is></c><c r=\"D2\" s=\"2\"/></row><row r=\"3\">"
    "<c r=\"A3\"><f t=\"shared\" si=\"0\"/></c><c r=\"B3\" t=\"e\"><v>#N/A</v></c></row>"
    "</sheetData><mergeCells><mergeCell ref=\"B3:C3\"/></mergeCells></worksheet>",
    "<workbook xmlns:r=\"urn:r\"><sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/>"
    "<sheet name=\"Second\" sheetId=\"2\" r:id=\"rId2\" state=\"hidden\"/></sheets>"
    "<definedNames><definedName name=\"x\">Data!$A$1</definedName></definedNames></workbook>",
    "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/>"
    "<Relationship Id=\"rId2\" Target=\"/xl/worksheets/sheet2.xml\"/>"
    "<Relationship Id=\"rId3\" Type=\"urn:x/sharedStrings\" Target=\"sharedStrings.xml\"/>"
    "</Relationships>",
    "<sst><si><t>head</t></si><si><r><t>rich </t></r><r><t>text</t></r></si></sst>",
    "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"0.00%\"/></numFmts>"
    "<fonts><font/><font><b/><color rgb=\"FF1F4E79\"/></font></fonts>"
    "<fills><fill/><fill/><fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFFFFF00\"/>"
    "</patternFill></fill></fills><cellXfs><xf numFmtId=\"0\"/>"
    "<xf numFmtId=\"164\" fontId=\"1\" fillId=\"2\"/><xf numFmtId=\"14\"><alignment/></xf>"
    "</cellXfs></styleSheet>",
};

constexpr std::string_view kSecondSheet =
    "<worksheet><sheetData><row r=\"5\"><c r=\"XFD5\"><v>2</v></c></row></sheetData></worksheet>";

Bytes package(size_t replaced, std::string_view part) {
  std::vector<Entry> entries;
  for (size_t i = 0; i < std::size(kParts); ++i) {
    entries.push_back(
        {.name = std::string(kParts[i]), .data = std::string(i == replaced ? part : kDefaults[i])});
  }
  entries.push_back({.name = "xl/worksheets/sheet2.xml", .data = std::string(kSecondSheet)});
  return formats::zip_fixture::archive(entries);
}

void run(BytesView input) {
  auto [which, body] = pick(input, std::size(kParts));
  if (!is_valid_utf8(body)) return;
  auto opened = formats::Package::open(package(which, as_chars(body)));
  require(opened.ok(), "the fixture package opens");
  auto imported = formats::read::workbook("fuzz.xlsx", *opened, "xlsx",
                                          {.cells = 20'000, .text_bytes = 1 << 22});
  if (!imported.ok()) return;
  const std::vector<sheet::Sheet> sheets = sheet::read(imported->document.doc());
  require(!sheets.empty(), "a workbook has a sheet");
  for (const sheet::Sheet& s : sheets) {
    for (const auto& [at, cell] : s.cells) {
      require(at.row < sheet::Address::kRows && at.column < sheet::Address::kColumns,
              "a cell lies in the grid");
      require(!cell.office_formula || cell.source.starts_with('='), "a formula begins with =");
    }
  }
  std::vector<std::string> warnings = imported->warnings;
  if (!warnings.empty() && warnings.back().starts_with("Charts")) warnings.pop_back();
  require(std::is_sorted(warnings.begin(), warnings.end()) &&
              std::adjacent_find(warnings.begin(), warnings.end()) == warnings.end(),
          "the reasons are sorted without repeats");
}

std::vector<Bytes> seeds() {
  std::vector<Bytes> out;
  for (size_t i = 0; i < std::size(kParts); ++i) {
    out.push_back(with_selector(static_cast<uint8_t>(i), as_bytes(kDefaults[i])));
  }
  out.push_back(with_selector(0, as_bytes(std::string_view(kSecondSheet))));
  out.push_back(with_selector(1, as_bytes(std::string_view("<workbook><sheets/></workbook>"))));
  return out;
}

}  // namespace xlsx_import_fuzz_local
}  // namespace

TESSAVANT_FUZZ_TARGET(xlsx_import, xlsx_import_fuzz_local::run, xlsx_import_fuzz_local::seeds);

}  // namespace quom::fuzz
