// Workbook import costs: the style imports over 100,000 styled cells, the formula judgement of
// 1,000,000 formulas, and whole XLSX and ODS imports of 10,000 rows and of 1,000,000 cells;
// files named on the command line are imported too.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "engine/sheet.h"
#include "formats/formula.h"
#include "formats/import.h"
#include "formats/testing/zip_fixture.h"
#include "formats/workbook.h"
#include "formats/workbook_styles.h"

namespace tessavant::formats {
namespace {
namespace workbook_bench_local {

namespace sheet = engine::sheet;
using zip_fixture::archive;

constexpr uint32_t kStyledRows = 10'000;
constexpr uint32_t kStyledColumns = 10;

constexpr std::string_view kXlsxStyles =
    "<styleSheet><fonts><font/><font><b/><color rgb=\"FF1F4E79\"/></font></fonts><fills><fill/>"
    "<fill/><fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFFFFF00\"/></patternFill>"
    "</fill></fills><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"10\" fontId=\"1\" fillId=\"2\"/>"
    "</cellXfs></styleSheet>";

// A workbook whose first sheet holds `rows` × `columns` number cells.
engine::Document filled(uint32_t rows, uint32_t columns) {
  engine::Document document = engine::Document::new_(engine::Kind::Sheet);
  const sheet::Sheet first = sheet::read(document.doc()).front();
  for (uint32_t r = 0; r < rows; ++r) {
    for (uint32_t c = 0; c < columns; ++c) {
      (void)sheet::set(first.map, r, c,
                       sheet::Cell{std::to_string(r * columns + c), false, false, {}});
    }
  }
  return document;
}

std::string xlsx_rows(uint32_t rows, uint32_t columns, bool styled) {
  std::string out;
  for (uint32_t r = 0; r < rows; ++r) {
    out += "<row r=\"" + std::to_string(r + 1) + "\">";
    for (uint32_t c = 0; c < columns; ++c) {
      out += "<c r=\"" + sheet::Address::column_name(c) + std::to_string(r + 1) + "\"" +
             (styled ? " s=\"1\"" : "") + "><v>" + std::to_string(r * columns + c) + "</v></c>";
    }
    out += "</row>";
  }
  return out;
}

quom::Bytes xlsx_package(uint32_t rows, uint32_t columns, bool styled) {
  return archive({
      {.name = "xl/workbook.xml",
       .data = "<workbook xmlns:r=\"urn:r\"><sheets><sheet name=\"Sheet1\" r:id=\"rId1\"/>"
               "</sheets></workbook>"},
      {.name = "xl/_rels/workbook.xml.rels",
       .data = "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/>"
               "</Relationships>"},
      {.name = "xl/worksheets/sheet1.xml",
       .data = "<worksheet><sheetData>" + xlsx_rows(rows, columns, styled) +
               "</sheetData></worksheet>"},
      {.name = "xl/styles.xml", .data = std::string(kXlsxStyles)},
  });
}

quom::Bytes ods_package(uint32_t rows, uint32_t columns, bool styled) {
  std::string table;
  for (uint32_t r = 0; r < rows; ++r) {
    table += "<table:table-row>";
    for (uint32_t c = 0; c < columns; ++c) {
      table += std::string("<table:table-cell") + (styled ? " table:style-name=\"ce1\"" : "") +
               " office:value-type=\"float\" office:value=\"" + std::to_string(r * columns + c) +
               "\"/>";
    }
    table += "</table:table-row>";
  }
  return archive({{.name = "content.xml",
                   .data = "<office:document-content xmlns:office=\"o\" xmlns:style=\"s\" "
                           "xmlns:fo=\"f\" xmlns:table=\"t\"><office:automatic-styles>"
                           "<style:style style:name=\"ce1\" style:family=\"table-cell\">"
                           "<style:table-cell-properties fo:background-color=\"#ffff00\"/>"
                           "<style:text-properties fo:font-weight=\"bold\"/></style:style>"
                           "</office:automatic-styles><office:body><office:spreadsheet>"
                           "<table:table table:name=\"Sheet1\">" +
                           table +
                           "</table:table></office:spreadsheet></office:body>"
                           "</office:document-content>"}});
}

template <class Import>
void styles(benchmark::State& state, const quom::Bytes& zip, Import import) {
  auto package = Package::open(zip);
  for (auto _ : state) {
    state.PauseTiming();
    engine::Document document = filled(kStyledRows, kStyledColumns);
    state.ResumeTiming();
    auto styled = import(document, *package);
    if (!styled.ok()) state.SkipWithError(styled.error().chain().c_str());
  }
  state.SetItemsProcessed(state.iterations() * kStyledRows * kStyledColumns);
}

void BM_XlsxStyles100k(benchmark::State& state) {
  styles(state, xlsx_package(kStyledRows, kStyledColumns, true),
         [](const engine::Document& d, const Package& p) { return read::xlsx_styles(d, p); });
}
BENCHMARK(BM_XlsxStyles100k)->Unit(benchmark::kMillisecond);

void BM_OdsStyles100k(benchmark::State& state) {
  styles(state, ods_package(kStyledRows, kStyledColumns, true),
         [](const engine::Document& d, const Package& p) { return read::ods_styles(d, p); });
}
BENCHMARK(BM_OdsStyles100k)->Unit(benchmark::kMillisecond);

void BM_SupportedFormulaMillion(benchmark::State& state) {
  const std::string_view kFormulas[] = {
      "=SUM(A1:A3)",
      "=round(B2, 2)",
      "=COUNTIF(A1:A9,\"x:y\")",
      "='Q1 Sales'!B2*2",
      "=VLOOKUP(A1,B1:C9,2)",
      "=IF(AND(A1>0,B1<2),CONCAT(\"a\",C1),MAX(D1:D100))",
  };
  for (auto _ : state) {
    size_t passed = 0;
    for (int i = 0; i < 1'000'000; ++i) passed += read::supported_formula(kFormulas[i % 6]);
    benchmark::DoNotOptimize(passed);
  }
  state.SetItemsProcessed(state.iterations() * 1'000'000);
}
BENCHMARK(BM_SupportedFormulaMillion)->Unit(benchmark::kMillisecond);

void import(benchmark::State& state, const quom::Bytes& zip, std::string_view extension,
            int64_t cells) {
  auto package = Package::open(zip);
  for (auto _ : state) {
    auto imported = read::workbook("bench", *package, extension);
    if (!imported.ok()) state.SkipWithError(imported.error().chain().c_str());
    benchmark::DoNotOptimize(imported);
  }
  state.SetItemsProcessed(state.iterations() * cells);
}

void BM_ImportXlsx10kRows(benchmark::State& state) {
  import(state, xlsx_package(10'000, 4, false), "xlsx", 40'000);
}
BENCHMARK(BM_ImportXlsx10kRows)->Unit(benchmark::kMillisecond);

void BM_ImportOds10kRows(benchmark::State& state) {
  import(state, ods_package(10'000, 4, false), "ods", 40'000);
}
BENCHMARK(BM_ImportOds10kRows)->Unit(benchmark::kMillisecond);

// Near the most cells a saveable workbook holds: a million cells are refused now.
void BM_ImportXlsx200kCells(benchmark::State& state) {
  import(state, xlsx_package(20'000, 10, false), "xlsx", 200'000);
}
BENCHMARK(BM_ImportXlsx200kCells)->Unit(benchmark::kMillisecond)->Iterations(1);

// The first cell an editor adds after the import of 200,000 cells, which moves that sheet's
// cells from the buffer the import left into the tree, and a second one after it.
void BM_FirstNewCellAfterImport200kCells(benchmark::State& state) {
  auto package = Package::open(xlsx_package(20'000, 10, false));
  for (auto _ : state) {
    state.PauseTiming();
    auto imported = read::workbook("bench", *package, "xlsx");
    if (!imported.ok()) {
      state.SkipWithError(imported.error().chain().c_str());
      break;
    }
    std::optional<Imported> held(std::move(*imported));
    std::optional<quom::api::QuomMap> first = sheet::read(held->document.doc()).front().map;
    state.ResumeTiming();
    for (uint32_t row : {20'000u, 20'001u}) {
      if (!sheet::set(*first, row, 0, sheet::Cell{"1", false, false, {}}).ok()) {
        state.SkipWithError("set failed");
      }
    }
    state.PauseTiming();
    first.reset();
    held.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstNewCellAfterImport200kCells)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace workbook_bench_local
}  // namespace
}  // namespace tessavant::formats

// Any further arguments are files to import whole, timed one benchmark each (LibreOffice's own
// XLSX and ODS files, say).
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string path = argv[i];
    benchmark::RegisterBenchmark(("BM_ImportFile/" + path).c_str(), [path](
                                                                        benchmark::State& state) {
      for (auto _ : state) {
        auto imported = tessavant::formats::import(path);
        if (!imported.ok()) state.SkipWithError(imported.error().chain().c_str());
        benchmark::DoNotOptimize(imported);
      }
    })->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
