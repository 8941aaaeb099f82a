// Import costs: a CSV file of 1,000,000 cells into a workbook, and the metadata check over a
// 1 MB "docProps/core.xml" whose metadata is blank until its very end.
#include <benchmark/benchmark.h>

#include <string>

#include "formats/import.h"
#include "formats/testing/zip_fixture.h"

namespace tessavant::formats {
namespace {
namespace import_bench_local {

// 100,000 records of 10 fields, short texts and numbers as spreadsheets export them.
std::string million_cells() {
  std::string out;
  for (int row = 0; row < 100'000; ++row) {
    for (int column = 0; column < 10; ++column) {
      if (column > 0) out += ',';
      out += column % 2 ? std::to_string(row * 10 + column) : "item " + std::to_string(column);
    }
    out += '\n';
  }
  return out;
}

void BM_CsvMillionCells(benchmark::State& state) {
  const std::string text = million_cells();
  for (auto _ : state) {
    auto imported = csv(text);
    if (!imported.ok()) state.SkipWithError(imported.error().chain().c_str());
    benchmark::DoNotOptimize(imported);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CsvMillionCells)->Unit(benchmark::kMillisecond);

void BM_MetadataCheck1MB(benchmark::State& state) {
  std::string core = R"(<cp:coreProperties xmlns:cp="urn:cp" xmlns:dc="urn:dc">)";
  while (core.size() < 1'000'000) core += "<dc:title>   </dc:title><cp:revision>7</cp:revision>";
  core += "<dc:language>en-US</dc:language></cp:coreProperties>";
  const quom::Bytes zip = zip_fixture::archive({{.name = "docProps/core.xml", .data = core}});
  auto package = Package::open(zip);
  if (!package.ok()) {
    state.SkipWithError(package.error().chain().c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(has_metadata(*package));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * core.size()));
}
BENCHMARK(BM_MetadataCheck1MB)->Unit(benchmark::kMillisecond);

}  // namespace import_bench_local
}  // namespace
}  // namespace tessavant::formats

BENCHMARK_MAIN();
