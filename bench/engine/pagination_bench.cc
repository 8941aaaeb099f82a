// Laying out and paginating a 100-page document (3,000 paragraphs at 468 pt on US Letter): with a
// fresh cache, so that every paragraph is shaped, and with the cache kept after one paragraph
// changed, so that one paragraph is shaped and the rest reused; and paginating alone.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/layout/tests/generated_flow.h"
#include "engine/layout/text_frame.h"

namespace {

namespace engine = tessavant::engine;
using engine::layout::BlockStyles;
using engine::layout::LayoutCache;

const std::vector<engine::flow::Paragraph>& document() {
  static const auto ps = engine::generated_flow::paragraphs(3000, 60);
  return ps;
}

void BM_FlowAndPaginateFresh(benchmark::State& state) {
  engine::fonts::Fonts fonts = engine::fonts::Fonts::default_();
  const BlockStyles styles = BlockStyles::pages();
  const engine::page::Page letter = engine::page::Page::letter();
  uint32_t pages = 0;
  for (auto _ : state) {
    LayoutCache cache;
    pages =
        engine::page::paginate(cache.flow(fonts, document(), styles, letter.text_width()), letter)
            .count;
  }
  state.counters["pages"] = pages;
}
BENCHMARK(BM_FlowAndPaginateFresh)->Unit(benchmark::kMillisecond);

void BM_FlowAndPaginateOneChanged(benchmark::State& state) {
  engine::fonts::Fonts fonts = engine::fonts::Fonts::default_();
  const BlockStyles styles = BlockStyles::pages();
  const engine::page::Page letter = engine::page::Page::letter();
  LayoutCache cache;
  std::vector<engine::flow::Paragraph> ps = document();
  (void)cache.flow(fonts, ps, styles, letter.text_width());
  size_t edit = 0;
  for (auto _ : state) {
    // One word of one paragraph changes; copying the paragraphs is part of what a render does.
    ps[1500].text[0] = "abcdefgh"[edit++ % 8];
    engine::page::Pages pages =
        engine::page::paginate(cache.flow(fonts, ps, styles, letter.text_width()), letter);
    benchmark::DoNotOptimize(pages.count);
  }
}
BENCHMARK(BM_FlowAndPaginateOneChanged)->Unit(benchmark::kMillisecond);

void BM_Paginate(benchmark::State& state) {
  engine::fonts::Fonts fonts = engine::fonts::Fonts::default_();
  const engine::page::Page letter = engine::page::Page::letter();
  LayoutCache cache;
  const engine::layout::FlowLayout flow =
      cache.flow(fonts, document(), BlockStyles::pages(), letter.text_width());
  for (auto _ : state) {
    engine::page::Pages pages = engine::page::paginate(flow, letter);
    benchmark::DoNotOptimize(pages.count);
  }
}
BENCHMARK(BM_Paginate)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
