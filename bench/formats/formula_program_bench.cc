// The formula program over a workbook of 100,000 cells, 10,000 of them formulas: 10,000 rows of
// nine literals (numbers, a text, a flag) and one formula each, the formulas cycling through
// sums of ranges, arithmetic, IF, ROUND, COUNTIF and Office syntax with "&". Each run writes the
// program and the formula input (sheet::input of the loaded workbook) to files and runs
// /usr/bin/python3 over them as the worker does, to the parsed OUTPUT_JSON. BM_EmptyWorkbook is
// the same for a workbook without cells: the interpreter's start and the program's own.
// BM_RunningTotal is a column of 100,000 running totals (B2 = B1 + A2, ...) beside their
// numbers, in native syntax and, for BM_RunningTotalOffice, in Office syntax as an import leaves
// it: the worker takes the cells in address text order (B1, B10, B100, ...), so the chain is met
// from its far end.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include "base/panic.h"
#include "engine/document.h"
#include "engine/sheet_input.h"
#include "formats/tests/formula_runner.h"

namespace tessavant::formats {
namespace {

constexpr int kRows = 10000;
constexpr int kRunningTotalRows = 100000;

std::string workbook_source(int rows) {
  constexpr std::string_view kFormulas[] = {
      "=SUM(A{0}:E{0})",     "=A{0} * B{0} + C{0} / 4",         "=IF(A{0} > B{0}, C{0}, D{0})",
      "=ROUND(E{0} / 3, 2)", "=COUNTIF(A{0}:E{0}, \"&gt;50\")", "=MAX(A{0}:E{0}) - MIN(A{0}:E{0})",
  };
  std::string source = "<workbook>\n<sheet id=\"s\" name=\"Sheet1\">\n";
  for (int r = 1; r <= rows; ++r) {
    for (int c = 0; c < 5; ++c) {
      source += fmt::format("<cell address=\"{}{}\">{}</cell>\n", char('A' + c), r,
                            (r * 37 + c * 11) % 100 + (c == 4 ? 0.25 : 0));
    }
    source += fmt::format("<cell address=\"F{}\" text=\"true\">item {}</cell>\n", r, r);
    source += fmt::format("<cell address=\"G{}\">{}</cell>\n", r, r % 2 ? "TRUE" : "FALSE");
    source += fmt::format("<cell address=\"H{}\">'{:05}</cell>\n", r, r);
    source += fmt::format("<cell address=\"I{}\">{}</cell>\n", r, r * 1.5);
    if (r % 7 == 0) {
      source += fmt::format(
          "<cell address=\"J{0}\" officeFormula=\"true\">=F{0}&amp;\" \"&amp;A{0}</cell>\n", r);
    } else {
      source += fmt::format("<cell address=\"J{}\">", r) +
                fmt::format(fmt::runtime(kFormulas[r % std::size(kFormulas)]), r) + "</cell>\n";
    }
  }
  return source + "</sheet>\n</workbook>\n";
}

std::string running_total_source(int rows, bool office) {
  std::string source = "<workbook>\n<sheet id=\"s\" name=\"Sheet1\">\n";
  const std::string_view flag = office ? " officeFormula=\"true\"" : "";
  for (int r = 1; r <= rows; ++r) {
    source += fmt::format("<cell address=\"A{}\">{}</cell>\n", r, r);
    source += r == 1 ? fmt::format("<cell address=\"B1\"{}>=A1</cell>\n", flag)
                     : fmt::format("<cell address=\"B{0}\"{1}>=B{2}+A{0}</cell>\n", r, flag, r - 1);
  }
  return source + "</sheet>\n</workbook>\n";
}

nlohmann::json input_from(const std::string& source) {
  auto doc = engine::Document::load(source);
  if (!doc.ok()) QUOM_PANIC("the benchmark's workbook did not load");
  return engine::sheet::input(doc->doc());
}

nlohmann::json input_of(int rows) {
  return input_from(workbook_source(rows));
}

// Runs the program over `input`; with `last`, a running total's last cell, the run must have
// computed it right.
void run(benchmark::State& state, const nlohmann::json& input, const char* last = nullptr) {
  for (auto _ : state) {
    const formula_runner::Run r = formula_runner::run("/usr/bin/python3", input);
    // Parsed into sorted maps: the reading of 100,000 members in their own order would cost more
    // than the run.
    const nlohmann::json output = nlohmann::json::parse(r.output.value_or(""), nullptr, false);
    if (!output.contains("values")) {
      state.SkipWithError(("no OUTPUT_JSON: " + r.errors).c_str());
      return;
    }
    if (last != nullptr) {
      constexpr int64_t kRows = kRunningTotalRows;
      const nlohmann::json& got = output["values"]["s"][last];
      if (got != nlohmann::json({{"value", kRows * (kRows + 1) / 2}})) {
        state.SkipWithError(("the running total ends in " + got.dump()).c_str());
        return;
      }
    }
    benchmark::DoNotOptimize(output);
  }
}

void BM_HundredThousandCells(benchmark::State& state) {
  static const nlohmann::json input = input_of(kRows);
  run(state, input);
  state.counters["cells"] = static_cast<double>(input["sheets"][0]["cells"].size());
}
BENCHMARK(BM_HundredThousandCells)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RunningTotal(benchmark::State& state) {
  static const nlohmann::json input = input_from(running_total_source(kRunningTotalRows, false));
  run(state, input, "B100000");
}
BENCHMARK(BM_RunningTotal)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RunningTotalOffice(benchmark::State& state) {
  static const nlohmann::json input = input_from(running_total_source(kRunningTotalRows, true));
  run(state, input, "B100000");
}
BENCHMARK(BM_RunningTotalOffice)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_EmptyWorkbook(benchmark::State& state) {
  static const nlohmann::json input = input_of(0);
  run(state, input);
}
BENCHMARK(BM_EmptyWorkbook)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace tessavant::formats

BENCHMARK_MAIN();
