// Loading a native deck as the host loads a deck import: Document::load_for_saving of a deck of
// 3,000 slides of 5 elements (the most slide elements the bounds take), each element a positioned
// text box of one short paragraph.
//   BM_DeckLoad   time per load and per element, and the heap the loaded document holds per
//                 element ("held_per_element", from mallinfo2, mapped blocks included)
//
//   deck_load_bench --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>

#include "base/panic.h"
#include "engine/document.h"

namespace tessavant::engine {
namespace {

constexpr size_t kSlides = 3'000;
constexpr size_t kElementsPerSlide = 5;
constexpr size_t kElements = kSlides * kElementsPerSlide;

std::string deck_source() {
  constexpr std::string_view kElement =
      "<div data-role=\"text\" style=\"left: 1px; top: 2px; width: 30px; height: 10px\">"
      "<p>x <b>y</b></p></div>\n";
  std::string out = "<!doctype html>\n<html>\n<head>\n</head>\n<body>\n";
  for (size_t s = 0; s < kSlides; ++s) {
    out += "<section>\n";
    for (size_t e = 0; e < kElementsPerSlide; ++e) out += kElement;
    out += "</section>\n";
  }
  return out + "</body>\n</html>\n";
}

// The heap in use, with the blocks malloc maps on their own (a large vector's storage).
size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

void BM_DeckLoad(benchmark::State& state) {
  const std::string source = deck_source();
  size_t held = 0;
  for (auto _ : state) {
    const size_t before = heap_in_use();
    auto document = Document::load_for_saving(source);
    if (!document.ok()) QUOM_PANIC("the benchmark deck did not load");
    held = heap_in_use() - before;
    benchmark::DoNotOptimize(document);
  }
  state.counters["per_element"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kElements),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["held_per_element"] = static_cast<double>(held) / kElements;
}

BENCHMARK(BM_DeckLoad)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessavant::engine

BENCHMARK_MAIN();
