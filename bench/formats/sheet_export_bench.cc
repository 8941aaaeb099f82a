// CSV, XLSX and ODS export of a 100,000-cell workbook: 10,000 rows of ten columns (an item name,
// a region, numbers with two decimals, a percentage, a text note with a comma, a Python formula
// with its calculated value and an Office formula with its value), every tenth row bold, three
// column widths. Each run reads the sheets and writes the whole file, as an export does; the XLSX
// run includes the library's scratch file and its read-back. Counter: the file's size ("file_KB").
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <string>

#include "base/panic.h"
#include "engine/document.h"
#include "engine/sheet.h"
#include "engine/sheet_input.h"
#include "formats/write_sheet.h"

namespace tessavant::formats {
namespace {

namespace sheet = engine::sheet;

struct Workbook {
  engine::Document document = engine::Document::new_(engine::Kind::Sheet);
  sheet::ComputedValues values;
};

constexpr uint32_t kRows = 10'000;
constexpr uint32_t kColumns = 10;

const Workbook& hundred_thousand_cells() {
  static const std::unique_ptr<Workbook> book = [] {
    auto b = std::make_unique<Workbook>();
    const sheet::Sheet first = sheet::read(b->document.doc()).front();
    sheet::SheetValues& values = b->values[first.id];
    for (uint32_t row = 0; row < kRows; ++row) {
      const std::string r = std::to_string(row + 1);
      const std::vector<std::string> sources = {
          fmt::format("Item {:05}", row),
          row % 3 == 0   ? "North"
          : row % 3 == 1 ? "South"
                         : "East",
          fmt::format("{}.{:02}", row % 997, row % 100),
          std::to_string(row % 50 + 1),
          fmt::format("{}.5", row % 13),
          fmt::format("0.{:02}", row % 100),
          fmt::format("note {}, checked", row),
          "=C" + r + "*D" + r,
          "=SUM(C" + r + ":E" + r + ")",
          std::to_string(row),
      };
      for (uint32_t column = 0; column < kColumns; ++column) {
        sheet::Cell cell;
        cell.source = sources[column];
        cell.text = column == 0 || column == 1 || column == 6;
        cell.office_formula = column == 8;
        cell.style.bold = row % 10 == 0;
        if (column == 5) cell.style.number_format = "0%";
        if (!sheet::set(first.map, row, column, cell).ok()) QUOM_PANIC("setting a cell failed");
      }
      values["H" + r] = sheet::Value{(row % 997) * 1.5, std::nullopt};
      values["I" + r] = sheet::Value{row % 997 + 12.5, std::nullopt};
    }
    for (uint32_t column : {0u, 6u, 7u}) {
      if (!sheet::resize(first.map, column, 120).ok()) QUOM_PANIC("resizing failed");
    }
    return b;
  }();
  return *book;
}

template <quom::Result<quom::Bytes, Error> (*kWrite)(const quom::QuomDoc&,
                                                     const sheet::ComputedValues&)>
void BM_SheetExport(benchmark::State& state) {
  const Workbook& book = hundred_thousand_cells();
  size_t size = 0;
  for (auto _ : state) {
    auto bytes = kWrite(book.document.doc(), book.values);
    if (!bytes.ok()) {
      state.SkipWithError(bytes.error().chain().c_str());
      return;
    }
    size = bytes->size();
    benchmark::DoNotOptimize(bytes->data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows * kColumns));
  state.counters["file_KB"] = static_cast<double>(size) / 1024;
}

using Writer = quom::Result<quom::Bytes, Error> (*)(const quom::QuomDoc&,
                                                    const sheet::ComputedValues&);
BENCHMARK_TEMPLATE(BM_SheetExport, static_cast<Writer>(&write::csv))
    ->Name("BM_Csv")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_SheetExport, static_cast<Writer>(&write::xlsx))
    ->Name("BM_Xlsx")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_SheetExport, static_cast<Writer>(&write::ods))
    ->Name("BM_Ods")
    ->Unit(benchmark::kMillisecond);

// The engine's read of the sheets, the share of every export that is not the writer's.
void BM_ReadSheets(benchmark::State& state) {
  const Workbook& book = hundred_thousand_cells();
  for (auto _ : state) benchmark::DoNotOptimize(sheet::read(book.document.doc()));
}
BENCHMARK(BM_ReadSheets)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessavant::formats

BENCHMARK_MAIN();
