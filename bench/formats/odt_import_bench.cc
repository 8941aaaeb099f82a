// ODT import of a fifty-page text: the translation into flow source alone, and the whole import
// with the engine's load of that source.
#include <benchmark/benchmark.h>

#include "formats/odf_text.h"
#include "formats/testing/long_odt.h"

namespace tessavant::formats {
namespace {
namespace odt_import_bench_local {

template <class Step>
void run(benchmark::State& state, Step step) {
  auto package = Package::open(long_odt::package());
  if (!package.ok()) {
    state.SkipWithError(package.error().chain().c_str());
    return;
  }
  for (auto _ : state) {
    auto result = step(*package);
    if (!result.ok()) {
      state.SkipWithError(result.error().chain().c_str());
      return;
    }
    benchmark::DoNotOptimize(result);
  }
}

void BM_OdtSource50Pages(benchmark::State& state) {
  run(state, [](const Package& package) { return read::odt_source(package); });
}
BENCHMARK(BM_OdtSource50Pages)->Unit(benchmark::kMillisecond);

void BM_OdtImport50Pages(benchmark::State& state) {
  run(state, [](const Package& package) { return read::odt(package); });
}
BENCHMARK(BM_OdtImport50Pages)->Unit(benchmark::kMillisecond);

}  // namespace odt_import_bench_local
}  // namespace
}  // namespace tessavant::formats

BENCHMARK_MAIN();
