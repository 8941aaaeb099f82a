// OpenDocument imports: a fifty-page ODT and a 20-slide ODP, each as the translation into native
// source alone and as the whole import with the engine's load of that source. The talk's flat
// document serves as the ODP's "content.xml".
#include <benchmark/benchmark.h>

#include "formats/odf_text.h"
#include "formats/odp.h"
#include "formats/testing/long_odt.h"
#include "formats/testing/odf_fixture.h"
#include "formats/testing/talk.h"

namespace tessavant::formats {
namespace {
namespace odf_import_bench_local {

template <class Step>
void run(benchmark::State& state, const quom::Bytes& bytes, Step step) {
  auto package = Package::open(bytes);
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

const quom::Bytes& talk_package() {
  static const quom::Bytes bytes = odf_fixture::package("presentation", talk::fodp(20));
  return bytes;
}

void BM_OdtSource50Pages(benchmark::State& state) {
  run(state, long_odt::package(), [](const Package& p) { return read::odt_source(p); });
}
BENCHMARK(BM_OdtSource50Pages)->Unit(benchmark::kMillisecond);

void BM_OdtImport50Pages(benchmark::State& state) {
  run(state, long_odt::package(), [](const Package& p) { return read::odt(p); });
}
BENCHMARK(BM_OdtImport50Pages)->Unit(benchmark::kMillisecond);

void BM_OdpSource20Slides(benchmark::State& state) {
  run(state, talk_package(), [](const Package& p) { return read::odp_source(p); });
}
BENCHMARK(BM_OdpSource20Slides)->Unit(benchmark::kMillisecond);

void BM_OdpImport20Slides(benchmark::State& state) {
  run(state, talk_package(), [](const Package& p) { return read::odp(p); });
}
BENCHMARK(BM_OdpImport20Slides)->Unit(benchmark::kMillisecond);

}  // namespace odf_import_bench_local
}  // namespace
}  // namespace tessavant::formats

BENCHMARK_MAIN();
