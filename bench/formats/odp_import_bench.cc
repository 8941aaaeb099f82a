// ODP import of a 20-slide talk: the translation into deck source alone, and the whole import
// with the engine's load of that source. The talk's flat document serves as "content.xml".
#include <benchmark/benchmark.h>

#include "formats/odp.h"
#include "formats/testing/talk.h"
#include "formats/testing/zip_fixture.h"

namespace tessavant::formats {
namespace {
namespace odp_import_bench_local {

template <class Step>
void run(benchmark::State& state, Step step) {
  auto package = Package::open(zip_fixture::archive({
      {.name = "mimetype", .data = "application/vnd.oasis.opendocument.presentation", .method = 0},
      {.name = "content.xml", .data = talk::fodp(20)},
  }));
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

void BM_OdpSource20Slides(benchmark::State& state) {
  run(state, [](const Package& package) { return read::odp_source(package); });
}
BENCHMARK(BM_OdpSource20Slides)->Unit(benchmark::kMillisecond);

void BM_OdpImport20Slides(benchmark::State& state) {
  run(state, [](const Package& package) { return read::odp(package); });
}
BENCHMARK(BM_OdpImport20Slides)->Unit(benchmark::kMillisecond);

}  // namespace odp_import_bench_local
}  // namespace
}  // namespace tessavant::formats

BENCHMARK_MAIN();
