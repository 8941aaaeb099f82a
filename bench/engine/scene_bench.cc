// Painting: every page of a 100-page document (3,000 paragraphs, laid out and paginated outside
// the timing) into scenes, and 10,000 cell labels of 10 pt at 80 pt, each laid out afresh.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/layout/cell_scene.h"
#include "engine/layout/scene.h"
#include "engine/layout/tests/generated_flow.h"
#include "engine/layout/text_frame.h"

namespace {

namespace engine = tessavant::engine;

void BM_PaintPages(benchmark::State& state) {
  engine::fonts::Fonts fonts = engine::fonts::Fonts::default_();
  engine::layout::LayoutCache cache;
  const engine::page::Page letter = engine::page::Page::letter();
  const engine::page::Pages pages =
      engine::page::paginate(cache.flow(fonts, engine::generated_flow::paragraphs(3000, 60),
                                        engine::layout::BlockStyles::pages(), letter.text_width()),
                             letter);
  size_t items = 0;
  for (auto _ : state) {
    items = 0;
    for (uint32_t p = 0; p < pages.count; ++p) {
      engine::scene::Scene scene;
      pages.frame.paint_lines(scene, p, true);
      items += scene.items.size();
    }
    benchmark::DoNotOptimize(items);
  }
  state.counters["pages"] = pages.count;
  state.counters["items"] = static_cast<double>(items);
}
BENCHMARK(BM_PaintPages)->Unit(benchmark::kMillisecond);

void BM_CellLabels(benchmark::State& state) {
  engine::fonts::Fonts fonts = engine::fonts::Fonts::default_();
  std::vector<std::string> labels;
  for (int i = 0; i < 10'000; ++i) {
    labels.push_back(i % 3 == 0 ? std::to_string(i * 37.25)
                                : "Item " + std::to_string(i) + " total");
  }
  engine::sheet::Style style;
  style.bold = true;
  size_t items = 0;
  for (auto _ : state) {
    for (const std::string& label : labels) {
      items += engine::sheet::cell_scene(fonts, label, style, {0, 0, 0, 255}, 80, 10).items.size();
    }
    benchmark::DoNotOptimize(items);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * labels.size()));
}
BENCHMARK(BM_CellLabels)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
