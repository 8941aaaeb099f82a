// The deck source on a deck of 200 slides of 20 elements each (4,000 elements, each with a frame,
// two attributes and a short inner HTML), committed before the timing:
//   BM_DeckHtmlOf      html::of of the whole deck (reading it, balancing each content, writing)
//   BM_DeckHtmlParse   html::parse of that source text
// Both give the time per deck, per element and the bytes of source per second.
//
//   deck_html_bench --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>

#include <string>

#include "base/panic.h"
#include "engine/deck_html.h"
#include "quom-internal/quom/commit_options.h"
#include "quom-internal/txn/transaction.h"

namespace tessavant::engine::html {
namespace {

constexpr size_t kSlides = 200;
constexpr size_t kElementsPerSlide = 20;
constexpr size_t kElements = kSlides * kElementsPerSlide;

void build_deck(const quom::QuomDoc& doc) {
  doc.start_auto_commit();
  const quom::api::QuomMovableList slides(*doc.try_get_movable_list("slides"));
  for (size_t s = 0; s < kSlides; ++s) {
    auto slide = deck::insert_slide(slides, s, deck::SlideLayout::Blank);
    if (!slide.ok()) QUOM_PANIC("a benchmark edit was refused");
    const quom::api::QuomMovableList elements(
        *slide->handler().get_("elements")->as_handler()->get_if<quom::MovableListHandler>());
    for (size_t e = 0; e < kElementsPerSlide; ++e) {
      const float left = static_cast<float>(e) * 10.125f;
      const deck::NewElement element{
          "p",
          "Point " + std::to_string(e) + " of <b>slide</b> " + std::to_string(s),
          {{"class", "point"}, {"style", "color: #333333; font-size: 24px"}},
          deck::Frame{left, 40.5f, left + 300, 80.25f}};
      if (!deck::insert_element(elements, e, element).ok()) {
        QUOM_PANIC("a benchmark edit was refused");
      }
    }
  }
  quom::CommitOptions renew;
  renew.immediate_renew = true;
  doc.commit_internal(renew, false);
}

void counters(benchmark::State& state, size_t bytes) {
  state.counters["time_per_element"] =
      benchmark::Counter(static_cast<double>(kElements * state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}

void BM_DeckHtmlOf(benchmark::State& state) {
  quom::QuomDoc doc;
  build_deck(doc);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = of(doc, "deck.pptx");
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  counters(state, bytes);
}

void BM_DeckHtmlParse(benchmark::State& state) {
  quom::QuomDoc doc;
  build_deck(doc);
  const std::string text = of(doc, "deck.pptx");
  for (auto _ : state) {
    auto source = parse(text);
    if (!source.ok() || source->slides.size() != kSlides) QUOM_PANIC("the source did not read");
    benchmark::DoNotOptimize(source);
  }
  counters(state, text.size());
}

BENCHMARK(BM_DeckHtmlOf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeckHtmlParse)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessavant::engine::html

BENCHMARK_MAIN();
