// Opening an Office package and reading every part: a workbook package of about 20 MB whose one
// large sheet part is deflated, beside the small parts every XLSX holds.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "formats/package.h"
#include "formats/testing/zip_fixture.h"

namespace tessavant::formats {
namespace {

using zip_fixture::Entry;

// Rows of numeric cells with pseudo-random values, which deflate about as real data does.
std::string sheet_xml(size_t target_bytes) {
  std::string xml =
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";
  uint64_t state = 0x9e3779b97f4a7c15u;
  for (size_t row = 1; xml.size() < target_bytes; ++row) {
    xml += "<row r=\"" + std::to_string(row) + "\">";
    for (char column = 'A'; column <= 'J'; ++column) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      xml += std::string("<c r=\"") + column + std::to_string(row) + "\"><v>" +
             std::to_string(state % 100000000) + "</v></c>";
    }
    xml += "</row>";
  }
  return xml + "</sheetData></worksheet>";
}

const quom::Bytes& workbook() {
  static const quom::Bytes bytes = zip_fixture::archive({
      {.name = "[Content_Types].xml", .data = std::string(1200, ' ') + "<Types/>"},
      {.name = "_rels/.rels", .data = "<Relationships/>"},
      {.name = "docProps/core.xml", .data = "<cp:coreProperties/>"},
      {.name = "xl/workbook.xml", .data = "<workbook/>"},
      {.name = "xl/styles.xml", .data = std::string(4000, ' ') + "<styleSheet/>"},
      {.name = "xl/worksheets/sheet1.xml", .data = sheet_xml(86u << 20)},
  });
  return bytes;
}

void BM_OpenAndReadEveryPart(benchmark::State& state) {
  const quom::Bytes& file = workbook();
  uint64_t read = 0;
  for (auto _ : state) {
    state.PauseTiming();
    quom::Bytes copy = file;  // an import moves the file's bytes in
    state.ResumeTiming();
    auto package = Package::open(std::move(copy));
    if (!package.ok()) {
      state.SkipWithError(package.error().chain().c_str());
      return;
    }
    for (const std::string& name : package->names()) {
      auto text = package->text(name);
      if (!text.ok()) {
        state.SkipWithError(text.error().chain().c_str());
        return;
      }
      read += text->size();
      benchmark::DoNotOptimize(text->data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(read));
  state.counters["file_MB"] = static_cast<double>(file.size()) / (1 << 20);
}
BENCHMARK(BM_OpenAndReadEveryPart)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessavant::formats

BENCHMARK_MAIN();
