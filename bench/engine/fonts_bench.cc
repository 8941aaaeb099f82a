// The font collection: the first `Fonts::default_()` of the process parses the embedded files, the
// later ones only share them.
#include <benchmark/benchmark.h>

#include "engine/layout/fonts.h"

namespace {

namespace fonts = tessavant::engine::fonts;

// Registered first and run once, so that it is the process's first call.
void BM_FontsDefaultCold(benchmark::State& state) {
  for (auto _ : state) {
    fonts::Fonts f = fonts::Fonts::default_();
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(BM_FontsDefaultCold)->Iterations(1)->Unit(benchmark::kMicrosecond);

void BM_FontsDefaultWarm(benchmark::State& state) {
  for (auto _ : state) {
    fonts::Fonts f = fonts::Fonts::default_();
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(BM_FontsDefaultWarm);

}  // namespace

BENCHMARK_MAIN();
