// The workbook source form on one sheet of 100,000 cells (10,000 rows of ten columns: text with
// characters to escape, numbers with formats, formulas, some bold or coloured), committed before
// the timing:
//   BM_SheetSource   sheet::source of the workbook (reading it included); time per pass, per cell
//   BM_SheetSourceOfImport  sheet::source of sheets already read, shaped as an Office import
//                    leaves them: 10 sheets of 200 rows of a text, eight numbers and a sum, every
//                    cell in the format "General"
//   BM_SheetParse    xml::parse and sheet::parse of that text; time per pass and per cell
//   BM_SheetParseTree sheet::parse alone of the parsed tree
//   BM_SheetReconcileUnchanged   sheet::reconcile of the parsed source, which records nothing
//   BM_SheetReconcileOneCell     sheet::reconcile of a source with one cell changed, alternating
//                                between two texts so that each pass writes the one cell
//
//   sheet_source_bench --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/panic.h"
#include "engine/sheet_reconcile.h"
#include "engine/sheet_source.h"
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

Cell table_cell(uint32_t row, uint32_t column) {
  Cell cell;
  const std::string r = std::to_string(row + 1);
  switch (column % 4) {
    case 0:
      cell.source = "Order #" + r + " \"Smith & Sons\" <north>";
      cell.text = true;
      cell.style.bold = row == 0;
      break;
    case 1:
      cell.source = std::to_string(row * 7 % 1000) + "." + std::to_string(column);
      cell.style.number_format = "$0.00";
      break;
    case 2:
      cell.source = "=B" + r + "*(1-C" + r + ")";
      cell.office_formula = true;
      cell.style.number_format = "0.00%";
      break;
    default:
      cell.source = "Zürich\tline\n2";
      cell.style.fill = row % 3 == 0 ? std::optional<std::string>("#fff2cc") : std::nullopt;
      break;
  }
  return cell;
}

void commit(const quom::QuomDoc& doc) {
  quom::CommitOptions renew;
  renew.immediate_renew = true;
  doc.commit_internal(renew, false);
}

void build_workbook(const quom::QuomDoc& doc) {
  doc.start_auto_commit();
  const quom::api::QuomMovableList sheets(*doc.try_get_movable_list("sheets"));
  auto inserted = insert(sheets, 0, "Orders");
  if (!inserted.ok()) QUOM_PANIC("the sheet was refused");
  for (uint32_t row = 0; row < kRows; ++row) {
    for (uint32_t column = 0; column < kColumns; ++column) {
      checked(set(*inserted, row, column, table_cell(row, column)));
    }
  }
  for (uint32_t column = 0; column < kColumns; ++column) {
    checked(resize(*inserted, column, 64 + column * 10.5f));
  }
  commit(doc);
}

void per_cell(benchmark::State& state) {
  state.counters["time_per_cell"] =
      benchmark::Counter(static_cast<double>(kCells * state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_SheetSource(benchmark::State& state) {
  quom::QuomDoc doc;
  build_workbook(doc);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = source(doc, std::nullopt);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  per_cell(state);
}

std::vector<Sheet> imported_sheets() {
  constexpr uint32_t kSheets = 10;
  constexpr uint32_t kSheetRows = 200;
  std::vector<Sheet> sheets;
  for (uint32_t s = 0; s < kSheets; ++s) {
    Sheet& sheet = sheets.emplace_back();
    sheet.id = "ec6e90af26f413734-" + std::to_string(7 + s * 3);
    sheet.name = "Sheet" + std::to_string(s + 1);
    for (uint32_t row = 0; row < kSheetRows; ++row) {
      const std::string r = std::to_string(row + 1);
      for (uint32_t column = 0; column < kColumns; ++column) {
        Cell cell;
        cell.style.number_format = "General";
        if (column == 0) {
          cell.source = "item " + std::to_string(row);
          cell.text = true;
        } else if (column + 1 == kColumns) {
          cell.source = "=SUM(B" + r + ":I" + r + ")";
          cell.office_formula = true;
        } else {
          cell.source = std::to_string((row * 37 + column * 11 + s) % 1000) + ".25";
        }
        sheet.cells.emplace_hint(sheet.cells.end(), Address{row, column}, std::move(cell));
      }
    }
  }
  return sheets;
}

void BM_SheetSourceOfImport(benchmark::State& state) {
  const std::vector<Sheet> sheets = imported_sheets();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = source(sheets, "workbook.xlsx");
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_SheetParse(benchmark::State& state) {
  quom::QuomDoc doc;
  build_workbook(doc);
  const std::string text = source(doc, std::nullopt);
  for (auto _ : state) {
    auto root = xml::parse(text);
    if (!root.ok()) QUOM_PANIC("the written source does not parse");
    auto sheets = parse(*root);
    if (!sheets.ok() || sheets->at(0).cells.size() != kCells) QUOM_PANIC("the source lost cells");
    benchmark::DoNotOptimize(sheets);
  }
  per_cell(state);
}

void BM_SheetParseTree(benchmark::State& state) {
  quom::QuomDoc doc;
  build_workbook(doc);
  auto root = xml::parse(source(doc, std::nullopt));
  if (!root.ok()) QUOM_PANIC("the written source does not parse");
  for (auto _ : state) {
    auto sheets = parse(*root);
    if (!sheets.ok()) QUOM_PANIC("the source does not read");
    benchmark::DoNotOptimize(sheets);
  }
  per_cell(state);
}

void BM_SheetReconcileUnchanged(benchmark::State& state) {
  quom::QuomDoc doc;
  build_workbook(doc);
  auto root = xml::parse(source(doc, std::nullopt));
  if (!root.ok()) QUOM_PANIC("the written source does not parse");
  const quom::VersionVector before = doc.oplog_vv();
  for (auto _ : state) {
    if (!reconcile(doc, *root).ok()) QUOM_PANIC("the source does not reconcile");
  }
  commit(doc);
  if (!(doc.oplog_vv() == before)) QUOM_PANIC("reconciling the written source wrote");
  per_cell(state);
}

void BM_SheetReconcileOneCell(benchmark::State& state) {
  quom::QuomDoc doc;
  build_workbook(doc);
  const std::string text = source(doc, std::nullopt);
  std::string changed = text;
  const std::string_view from = ">=B5000*(1-C5000)<";
  changed.replace(changed.find(from), from.size(), ">=B5000*(1-C4999)<");
  auto root = xml::parse(text);
  auto edited = xml::parse(changed);
  if (!root.ok() || !edited.ok()) QUOM_PANIC("the written source does not parse");
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    if (!reconcile(doc, flip ? *edited : *root).ok()) QUOM_PANIC("the source does not reconcile");
    state.PauseTiming();
    commit(doc);
    state.ResumeTiming();
  }
  per_cell(state);
}

BENCHMARK(BM_SheetSource)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SheetSourceOfImport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SheetParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SheetParseTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SheetReconcileUnchanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SheetReconcileOneCell)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessavant::engine::sheet

BENCHMARK_MAIN();
