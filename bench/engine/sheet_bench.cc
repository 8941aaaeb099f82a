// The workbook model on one sheet of 100,000 cells (a 10,000-row table of ten columns: text,
// numbers with formats, Office formulas, some bold or coloured), committed before the timing:
//   BM_SheetRead           sheet::read of the workbook; time per read and per cell
//   BM_SheetSetUnchanged   sheet::set of every cell with what it holds, which records no
//                          operation; time per pass and per cell
//   BM_SheetDisplay        sheet::display of every cell with a computed value; time per pass
//                          and per cell
//   BM_SheetInput          sheet::input of the workbook; time per input and per cell, and the
//                          size of its JSON text
//   BM_SheetValuesFromJson sheet::values_from_json of a value for every cell, as read from the
//                          formula program's answer; time per read and per cell
//   BM_SheetValuesToJson   sheet::values_to_json of those values; time per write and per cell
//
//   sheet_bench --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>

#include <string>

#include "base/panic.h"
#include "engine/sheet.h"
#include "engine/sheet_display.h"
#include "engine/sheet_input.h"
#include "quom-internal/quom/commit_options.h"
#include "quom-internal/txn/transaction.h"

namespace tessavant::engine::sheet {
namespace {

constexpr uint32_t kRows = 10000;
constexpr uint32_t kColumns = 10;
constexpr size_t kCells = size_t{kRows} * kColumns;

void checked(const quom::Result<void, quom::QuomError>& r) {
  if (!r.ok()) QUOM_PANIC("a benchmark edit was refused: " + quom::to_string(r.error()));
}

Cell cell_at(uint32_t row, uint32_t column) {
  Cell cell;
  switch (column % 5) {
    case 0:
      cell.source = "Item " + std::to_string(row);
      cell.text = true;
      break;
    case 1:
      cell.source = std::to_string(row * 3 + column);
      break;
    case 2:
      cell.source = std::to_string(row) + ".25";
      cell.style.number_format = "$0.00";
      break;
    case 3:
      cell.source = "=B" + std::to_string(row + 1) + "/C" + std::to_string(row + 1);
      cell.office_formula = true;
      cell.style.number_format = "0.00%";
      break;
    default:
      cell.source = "=SUM(B1:B" + std::to_string(row + 1) + ")";
      cell.style.bold = row % 2 == 0;
      cell.style.color = "#1f4e79";
      break;
  }
  return cell;
}

Value value_at(uint32_t row, uint32_t column) {
  switch (column % 5) {
    case 0:
      return Value{"Item " + std::to_string(row), std::nullopt};
    case 1:
      return Value{int64_t{row} * 3 + column, std::nullopt};
    case 2:
      return Value{row + 0.25, std::nullopt};
    case 3:
      return Value{0.1234 * row,
                   row % 100 == 0 ? std::optional<std::string>("#DIV/0!") : std::nullopt};
    default:
      return Value{row * 1.5, std::nullopt};
  }
}

quom::api::QuomMap build_sheet(const quom::QuomDoc& doc) {
  doc.start_auto_commit();
  const quom::api::QuomMovableList sheets(*doc.try_get_movable_list("sheets"));
  auto inserted = insert(sheets, 0, "Data");
  if (!inserted.ok()) QUOM_PANIC("the sheet was refused");
  const quom::api::QuomMap sheet = *inserted;
  for (uint32_t row = 0; row < kRows; ++row) {
    for (uint32_t column = 0; column < kColumns; ++column) {
      checked(set(sheet, row, column, cell_at(row, column)));
    }
  }
  for (uint32_t column = 0; column < kColumns; ++column) checked(resize(sheet, column, 80));
  quom::CommitOptions renew;
  renew.immediate_renew = true;
  doc.commit_internal(renew, false);
  return sheet;
}

void per_cell(benchmark::State& state) {
  state.counters["time_per_cell"] =
      benchmark::Counter(static_cast<double>(kCells * state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SheetRead(benchmark::State& state) {
  quom::QuomDoc doc;
  build_sheet(doc);
  for (auto _ : state) {
    std::vector<Sheet> book = read(doc);
    if (book.size() != 1 || book[0].cells.size() != kCells) QUOM_PANIC("the sheet lost cells");
    benchmark::DoNotOptimize(book);
  }
  per_cell(state);
}

void BM_SheetSetUnchanged(benchmark::State& state) {
  quom::QuomDoc doc;
  const quom::api::QuomMap sheet = build_sheet(doc);
  const std::vector<Sheet> book = read(doc);
  const quom::VersionVector before = doc.oplog_vv();
  for (auto _ : state) {
    for (const auto& [address, cell] : book[0].cells) {
      checked(set(sheet, address.row, address.column, cell));
    }
  }
  quom::CommitOptions renew;
  renew.immediate_renew = true;
  doc.commit_internal(renew, false);
  if (!(doc.oplog_vv() == before)) QUOM_PANIC("writing unchanged cells recorded operations");
  per_cell(state);
}

void BM_SheetDisplay(benchmark::State& state) {
  quom::QuomDoc doc;
  build_sheet(doc);
  const std::vector<Sheet> book = read(doc);
  std::vector<Value> values;
  values.reserve(kCells);
  for (const auto& [address, cell] : book[0].cells) {
    values.push_back(value_at(address.row, address.column));
  }
  for (auto _ : state) {
    size_t i = 0;
    size_t bytes = 0;
    for (const auto& [address, cell] : book[0].cells) bytes += display(cell, &values[i++]).size();
    benchmark::DoNotOptimize(bytes);
  }
  per_cell(state);
}

void BM_SheetInput(benchmark::State& state) {
  quom::QuomDoc doc;
  build_sheet(doc);
  for (auto _ : state) {
    nlohmann::json in = input(doc);
    if (in["sheets"][0]["cells"].size() != kCells) QUOM_PANIC("the input lost cells");
    benchmark::DoNotOptimize(in);
  }
  state.counters["text_bytes"] = static_cast<double>(input(doc).dump().size());
  per_cell(state);
}

// The computed values of every cell, keyed as the formula program keys them.
ComputedValues all_values(const quom::QuomDoc& doc) {
  const std::vector<Sheet> book = read(doc);
  ComputedValues values;
  SheetValues& cells = values[book[0].id];
  for (const auto& [address, cell] : book[0].cells) {
    cells.emplace(to_string(address), value_at(address.row, address.column));
  }
  return values;
}

void BM_SheetValuesFromJson(benchmark::State& state) {
  quom::QuomDoc doc;
  build_sheet(doc);
  const ComputedValues values = all_values(doc);
  const nlohmann::ordered_json answer =
      nlohmann::ordered_json::parse(values_to_json(values).dump());
  for (auto _ : state) {
    auto read = values_from_json(answer);
    if (!read.ok() || read->begin()->second.size() != kCells) QUOM_PANIC("values were lost");
    benchmark::DoNotOptimize(read);
  }
  per_cell(state);
}

void BM_SheetValuesToJson(benchmark::State& state) {
  quom::QuomDoc doc;
  build_sheet(doc);
  const ComputedValues values = all_values(doc);
  for (auto _ : state) {
    nlohmann::json written = values_to_json(values);
    benchmark::DoNotOptimize(written);
  }
  per_cell(state);
}

BENCHMARK(BM_SheetRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SheetSetUnchanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SheetDisplay)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SheetInput)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SheetValuesFromJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SheetValuesToJson)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessavant::engine::sheet

BENCHMARK_MAIN();
