// Workbooks that LibreOffice writes as XLSX and ODS, imported: values, styles and reasons.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <fmt/format.h>

#include "engine/sheet.h"
#include "formats/import.h"
#include "formats/tests/libreoffice.h"
#include "quom-internal/encoding/export_mode.h"
#include "quom-internal/quom/peer_id.h"

namespace tessavant::formats {
namespace {
namespace workbook_libreoffice_test_local {

namespace fs = std::filesystem;
namespace sheet = engine::sheet;

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The start of a flat spreadsheet file, up to its first child.
constexpr std::string_view kFlatHead = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0" office:version="1.3"
 office:mimetype="application/vnd.oasis.opendocument.spreadsheet">
)";

const std::string kStyled = std::string(kFlatHead) + R"(<office:automatic-styles>
 <number:percentage-style style:name="N10"><number:number number:decimal-places="2"
  number:min-decimal-places="2" number:min-integer-digits="1"/><number:text>%</number:text>
 </number:percentage-style>
 <number:date-style style:name="N37"><number:month/><number:text>/</number:text><number:day/>
  <number:text>/</number:text><number:year/></number:date-style>
 <style:style style:name="ce1" style:family="table-cell">
  <style:table-cell-properties fo:background-color="#ffff00"/>
  <style:text-properties fo:font-weight="bold"/></style:style>
 <style:style style:name="ce2" style:family="table-cell" style:data-style-name="N10"/>
 <style:style style:name="ce3" style:family="table-cell" style:data-style-name="N37"/>
</office:automatic-styles>
<office:body><office:spreadsheet><table:table table:name="Data">
 <table:table-row>
  <table:table-cell table:style-name="ce1" office:value-type="string"><text:p>Name</text:p></table:table-cell>
  <table:table-cell table:style-name="ce1" office:value-type="string"><text:p>Share</text:p></table:table-cell>
  <table:table-cell table:style-name="ce1" office:value-type="string"><text:p>Day</text:p></table:table-cell>
 </table:table-row>
 <table:table-row>
  <table:table-cell office:value-type="string"><text:p>alpha</text:p></table:table-cell>
  <table:table-cell table:style-name="ce2" office:value-type="percentage" office:value="0.25"><text:p>25.00%</text:p></table:table-cell>
  <table:table-cell table:style-name="ce3" office:value-type="date" office:date-value="2024-01-01"><text:p>01/01/24</text:p></table:table-cell>
 </table:table-row>
 <table:table-row table:number-rows-repeated="3">
  <table:table-cell office:value-type="string" table:number-columns-repeated="3"><text:p>n/a</text:p></table:table-cell>
 </table:table-row>
</table:table></office:spreadsheet></office:body></office:document>
)";

std::map<std::string, sheet::Cell> by_address(const sheet::Sheet& s) {
  std::map<std::string, sheet::Cell> out;
  for (const auto& [at, cell] : s.cells) out[sheet::to_string(at)] = cell;
  return out;
}

// Each cell's address, source and text flag, one line per cell.
std::vector<std::string> contents(const sheet::Sheet& s) {
  std::vector<std::string> out;
  for (const auto& [at, cell] : s.cells) {
    out.push_back(sheet::to_string(at) + " " + cell.source + (cell.text ? " (text)" : "") +
                  (cell.office_formula ? " (formula)" : ""));
  }
  return out;
}

// Removes "docProps/core.xml" and every <alignment .../> of "xl/styles.xml" from an XLSX file.
void strip_xlsx(const libreoffice::Scratch& scratch, const fs::path& file) {
  const fs::path script = scratch.path() / "strip.py";
  write_file(script, R"(import re, sys, zipfile
src = sys.argv[1]
dst = src + ".new"
with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, "w", zipfile.ZIP_DEFLATED) as zout:
    for item in zin.infolist():
        if item.filename == "docProps/core.xml":
            continue
        data = zin.read(item.filename)
        if item.filename == "xl/styles.xml":
            data = re.sub(rb"<alignment[^>]*/>", b"", data)
        zout.writestr(item, data)
import os
os.replace(dst, src)
)");
  ASSERT_EQ(libreoffice::run({"python3", script.string(), file.string()}), 0);
}

TEST(WorkbookLibreOffice, TwoRowCsv) {
  TESSAVANT_NEEDS_LIBREOFFICE();
  libreoffice::Scratch scratch;
  const fs::path in = scratch.path() / "in";
  const fs::path out = scratch.path() / "out";
  fs::create_directories(in);
  write_file(in / "sheet.csv", "name,value\nalpha,1.5\n");
  for (std::string_view format : {"xlsx", "ods"}) {
    SCOPED_TRACE(format);
    const fs::path file = libreoffice::convert(scratch, in / "sheet.csv", format, out);
    ASSERT_FALSE(file.empty()) << "soffice made no " << format;
    auto imported = import(file.string());
    ASSERT_TRUE(imported.ok()) << imported.error();
    if (format == "xlsx") {
      EXPECT_EQ(UnsupportedOfficeImport{imported->warnings}.display(),
                "Tessavant cannot import this file safely (cell borders or alignment; document "
                "metadata outside the native model). The original file is unchanged.");
      continue;
    }
    EXPECT_TRUE(imported->warnings.empty());
    const std::vector<sheet::Sheet> sheets = sheet::read(imported->document.doc());
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0].name, "sheet");
    std::map<std::string, std::pair<std::string, bool>> cells;
    for (const auto& [at, cell] : by_address(sheets[0])) cells[at] = {cell.source, cell.text};
    EXPECT_EQ(cells, (std::map<std::string, std::pair<std::string, bool>>{{"A1", {"name", true}},
                                                                          {"B1", {"value", true}},
                                                                          {"A2", {"alpha", true}},
                                                                          {"B2", {"1.5", false}}}));
  }
}

TEST(WorkbookLibreOffice, StylesOfBothFormats) {
  TESSAVANT_NEEDS_LIBREOFFICE();
  libreoffice::Scratch scratch;
  const fs::path in = scratch.path() / "in";
  const fs::path out = scratch.path() / "out";
  fs::create_directories(in);
  write_file(in / "styled.fods", kStyled);
  const fs::path xlsx_file = libreoffice::convert(scratch, in / "styled.fods", "xlsx", out);
  const fs::path ods = libreoffice::convert(scratch, in / "styled.fods", "ods", out);
  ASSERT_FALSE(xlsx_file.empty() || ods.empty());
  for (const fs::path& file : {xlsx_file, ods}) {
    SCOPED_TRACE(file.extension());
    const bool xlsx = file.extension() == ".xlsx";
    auto imported = import(file.string());
    ASSERT_TRUE(imported.ok()) << imported.error();
    const sheet::Sheet s = sheet::read(imported->document.doc()).front();
    EXPECT_EQ(s.name, "Data");
    EXPECT_EQ(s.cells.size(), 15u);
    const auto cells = by_address(s);
    for (std::string_view header : {"A1", "B1", "C1"}) {
      const sheet::Cell& cell = cells.at(std::string(header));
      EXPECT_TRUE(cell.style.bold) << header;
      EXPECT_EQ(cell.style.fill, xlsx ? "#FFFF00" : "#ffff00") << header;
    }
    EXPECT_EQ(cells.at("A1").source, "Name");
    EXPECT_EQ(cells.at("B2").source, "0.25");
    EXPECT_EQ(cells.at("B2").style.number_format, "0.00%");
    // LibreOffice writes the date format into XLSX as its own code; in ODS a date style is
    // always unsupported. Either way the formatter cannot show it.
    EXPECT_EQ(cells.at("C2").source, xlsx ? "45292" : "2024-01-01");
    EXPECT_EQ(cells.at("C2").style.number_format, xlsx ? "m/d/yy" : "unsupported");
    EXPECT_FALSE(cells.at("A2").style.bold);
    std::vector<std::string> reasons = {"number/date formats outside the native formatter"};
    if (xlsx) {
      reasons.insert(reasons.begin(), "cell borders or alignment");
      reasons.emplace_back(kMetadataWarning);  // LibreOffice's language in core.xml
    }
    if (!xlsx) reasons.insert(reasons.begin(), "date/time cells");
    EXPECT_EQ(imported->warnings, reasons);
  }
}

TEST(WorkbookLibreOffice, TenThousandRowsImportEqually) {
  TESSAVANT_NEEDS_LIBREOFFICE();
  libreoffice::Scratch scratch;
  const fs::path in = scratch.path() / "in";
  const fs::path out = scratch.path() / "out";
  fs::create_directories(in);
  std::string csv = "id,name,amount,ratio\n";
  for (int i = 1; i <= 10'000; ++i) {
    csv += std::to_string(i) + ",item " + std::to_string(i) + "," + std::to_string(i * 3 - 7) +
           "," + std::to_string(i) + ".25\n";
  }
  write_file(in / "table.csv", csv);
  const fs::path xlsx = libreoffice::convert(scratch, in / "table.csv", "xlsx", out);
  const fs::path ods = libreoffice::convert(scratch, in / "table.csv", "ods", out);
  ASSERT_FALSE(xlsx.empty() || ods.empty());
  strip_xlsx(scratch, xlsx);
  auto from_xlsx = import(xlsx.string());
  auto from_ods = import(ods.string());
  ASSERT_TRUE(from_xlsx.ok()) << from_xlsx.error();
  ASSERT_TRUE(from_ods.ok()) << from_ods.error();
  EXPECT_TRUE(from_xlsx->warnings.empty()) << from_xlsx->warnings.front();
  EXPECT_TRUE(from_ods->warnings.empty()) << from_ods->warnings.front();
  const sheet::Sheet a = sheet::read(from_xlsx->document.doc()).front();
  const sheet::Sheet b = sheet::read(from_ods->document.doc()).front();
  EXPECT_EQ(a.name, "table");
  // The same contents; LibreOffice's XLSX gives every cell its "General" format, its ODS none.
  const std::vector<std::string> from_a = contents(a);
  ASSERT_EQ(from_a.size(), 40'004u);
  EXPECT_TRUE(from_a == contents(b));
  EXPECT_EQ(by_address(a).at("C10001").source, "29993");
  EXPECT_EQ(by_address(b).at("B2"), (sheet::Cell{"item 1", true, false, {}}));
  EXPECT_EQ(by_address(b).at("D2"), (sheet::Cell{"1.25", false, false, {}}));
  EXPECT_EQ(by_address(a).at("D2").style.number_format, "General");
}

// Three sheets for the bulk test: styled headers (bold, italic, colours, fills), number formats,
// formulas within and across sheets, column widths, repeated rows and columns, styled empty
// cells, texts with markup characters, and a longer table.
std::string bulk_corpus_fods() {
  std::string out = std::string(kFlatHead) + R"fods(<office:automatic-styles>
 <style:style style:name="co1" style:family="table-column">
  <style:table-column-properties style:column-width="1.5in"/></style:style>
 <style:style style:name="co2" style:family="table-column">
  <style:table-column-properties style:column-width="0.6in"/></style:style>
 <number:percentage-style style:name="N10"><number:number number:decimal-places="2"
  number:min-decimal-places="2" number:min-integer-digits="1"/><number:text>%</number:text>
 </number:percentage-style>
 <number:number-style style:name="N2"><number:number number:decimal-places="2"
  number:min-decimal-places="2" number:min-integer-digits="1"/></number:number-style>
 <style:style style:name="ce1" style:family="table-cell">
  <style:table-cell-properties fo:background-color="#ffff00"/>
  <style:text-properties fo:font-weight="bold" fo:color="#1f4e79"/></style:style>
 <style:style style:name="ce2" style:family="table-cell" style:data-style-name="N10"/>
 <style:style style:name="ce3" style:family="table-cell" style:data-style-name="N2">
  <style:text-properties fo:font-style="italic"/></style:style>
 <style:style style:name="ce4" style:family="table-cell">
  <style:table-cell-properties fo:background-color="#c0ffc0"/></style:style>
</office:automatic-styles>
<office:body><office:spreadsheet>
<table:table table:name="Budget">
 <table:table-column table:style-name="co1"/>
 <table:table-column table:style-name="co2" table:number-columns-repeated="2"/>
 <table:table-row>
  <table:table-cell table:style-name="ce1" office:value-type="string"><text:p>Item</text:p></table:table-cell>
  <table:table-cell table:style-name="ce1" office:value-type="string"><text:p>Share</text:p></table:table-cell>
  <table:table-cell table:style-name="ce1" office:value-type="string"><text:p>Cost</text:p></table:table-cell>
  <table:table-cell table:style-name="ce4" table:number-columns-repeated="2"/>
 </table:table-row>
)fods";
  for (int r = 2; r <= 40; ++r) {
    out += fmt::format(
        "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>line {0} &amp; "
        "&lt;more&gt;</text:p></table:table-cell><table:table-cell table:style-name=\"ce2\" "
        "office:value-type=\"percentage\" office:value=\"0.{0}\"><text:p>x</text:p>"
        "</table:table-cell><table:table-cell table:style-name=\"ce3\" office:value-type=\"float\" "
        "office:value=\"{1}.5\"><text:p>x</text:p></table:table-cell>"
        "<table:table-cell table:formula=\"of:=[.B{0}]*[.C{0}]\" office:value-type=\"float\" "
        "office:value=\"0\"><text:p>0</text:p></table:table-cell></table:table-row>\n",
        r, r * 13);
  }
  out += R"fods( <table:table-row table:number-rows-repeated="3">
  <table:table-cell table:style-name="ce1" office:value-type="string" table:number-columns-repeated="2"><text:p>n/a</text:p></table:table-cell>
 </table:table-row>
 <table:table-row><table:table-cell table:formula="of:=SUM([.C2:.C40])" office:value-type="float" office:value="0"><text:p>0</text:p></table:table-cell></table:table-row>
</table:table>
<table:table table:name="Data">
)fods";
  for (int r = 1; r <= 300; ++r) {
    out += fmt::format(
        "<table:table-row><table:table-cell office:value-type=\"float\" office:value=\"{0}\">"
        "<text:p>{0}</text:p></table:table-cell><table:table-cell office:value-type=\"string\">"
        "<text:p>name {0}</text:p></table:table-cell><table:table-cell "
        "office:value-type=\"float\" office:value=\"{1}\"><text:p>{1}</text:p></table:table-cell>"
        "<table:table-cell table:formula=\"of:=[.A{0}]+[.C{0}]\" office:value-type=\"float\" "
        "office:value=\"0\"><text:p>0</text:p></table:table-cell></table:table-row>\n",
        r, (r * 37) % 1000 - 500);
  }
  out += R"fods(</table:table>
<table:table table:name="Notes">
 <table:table-row>
  <table:table-cell table:style-name="ce3" office:value-type="string"><text:p>total "cost"</text:p></table:table-cell>
  <table:table-cell table:formula="of:=[$Budget.C44]+SUM([$Data.C1:.C300])" office:value-type="float" office:value="0"><text:p>0</text:p></table:table-cell>
 </table:table-row>
</table:table>
</office:spreadsheet></office:body></office:document>
)fods";
  return out;
}

// The import of `path` by a document of a fixed peer, its cell writes made in batches or one by
// one, with its history's bytes.
struct BuiltImport {
  std::vector<std::string> warnings;
  std::string snapshot;
  std::string updates;
};

BuiltImport import_built(const fs::path& path, bool one_by_one) {
  quom::set_peer_id_source_for_test([] { return quom::PeerID{0x5eed}; });
  sheet::set_cell_writes_one_by_one_for_test(one_by_one);
  auto imported = import(path.string());
  sheet::set_cell_writes_one_by_one_for_test(false);
  quom::set_peer_id_source_for_test(nullptr);
  EXPECT_TRUE(imported.ok()) << imported.error();
  if (!imported.ok()) return {};
  const auto bytes = [&](quom::ExportMode mode) {
    const quom::Bytes b = imported->document.doc().export_(std::move(mode)).value();
    return std::string(b.begin(), b.end());
  };
  return {imported->warnings, bytes(quom::ExportMode::Snapshot{}),
          bytes(quom::ExportMode::Updates{quom::VersionVector()})};
}

// A workbook's cells and styles written in batches leave the history and state that writing them
// one operation at a time leaves: the same snapshot and update bytes, on LibreOffice's XLSX and
// ODS of a styled workbook of several sheets and on a CSV.
TEST(WorkbookLibreOffice, BuiltInBatchesAsOneByOne) {
  TESSAVANT_NEEDS_LIBREOFFICE();
  libreoffice::Scratch scratch;
  const fs::path in = scratch.path() / "in";
  const fs::path out = scratch.path() / "out";
  fs::create_directories(in);
  write_file(in / "book.fods", bulk_corpus_fods());
  const fs::path xlsx = libreoffice::convert(scratch, in / "book.fods", "xlsx", out);
  const fs::path ods = libreoffice::convert(scratch, in / "book.fods", "ods", out);
  ASSERT_FALSE(xlsx.empty() || ods.empty());
  strip_xlsx(scratch, xlsx);
  write_file(in / "table.csv", "a,b,c\n1,\"two, three\",4\n\n5,,x\n");
  for (const fs::path& file : {xlsx, ods, in / "table.csv"}) {
    SCOPED_TRACE(file.filename());
    const BuiltImport batched = import_built(file, false);
    const BuiltImport each = import_built(file, true);
    ASSERT_FALSE(each.snapshot.empty());
    EXPECT_EQ(batched.warnings, each.warnings);
    EXPECT_TRUE(batched.snapshot == each.snapshot);
    EXPECT_TRUE(batched.updates == each.updates);
  }
  // The corpus is what it claims: styles, widths and formulas on several sheets.
  auto imported = import(xlsx.string());
  ASSERT_TRUE(imported.ok()) << imported.error();
  const std::vector<sheet::Sheet> sheets = sheet::read(imported->document.doc());
  ASSERT_EQ(sheets.size(), 3u);
  EXPECT_EQ(sheets[1].cells.size(), 1200u);
  const auto budget = by_address(sheets[0]);
  EXPECT_TRUE(budget.at("A1").style.bold);
  EXPECT_EQ(budget.at("B2").style.number_format, "0.00%");
  EXPECT_TRUE(budget.at("C2").style.italic);
  EXPECT_TRUE(budget.at("D2").office_formula);
  EXPECT_EQ(sheets[0].widths.size(), 3u);
}

}  // namespace workbook_libreoffice_test_local
}  // namespace
}  // namespace tessavant::formats
