// The deck model on a deck of 200 slides of 20 elements each (4,000 elements, each with a frame,
// two attributes and a short inner HTML), committed before the timing:
//   BM_DeckRead             deck::read of the whole deck; time per read and per element
//   BM_DeckStoreUnchanged   deck::store_frame of every element with the frame it holds, which
//                           records no operation; time per pass and per element
//
//   deck_bench --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>

#include <string>

#include "base/panic.h"
#include "engine/deck.h"
#include "quom-internal/quom/commit_options.h"
#include "quom-internal/txn/transaction.h"

namespace tessavant::engine::deck {
namespace {

constexpr size_t kSlides = 200;
constexpr size_t kElementsPerSlide = 20;
constexpr size_t kElements = kSlides * kElementsPerSlide;

template <class T>
T checked(quom::Result<T, quom::QuomError> r) {
  if (!r.ok()) QUOM_PANIC("a benchmark edit was refused: " + quom::to_string(r.error()));
  return std::move(r).value();
}

void checked(const quom::Result<void, quom::QuomError>& r) {
  if (!r.ok()) QUOM_PANIC("a benchmark edit was refused: " + quom::to_string(r.error()));
}

quom::api::QuomMovableList build_deck(const quom::QuomDoc& doc) {
  doc.start_auto_commit();
  quom::api::QuomMovableList slides(*doc.try_get_movable_list("slides"));
  for (size_t s = 0; s < kSlides; ++s) {
    checked(insert_slide(slides, s, SlideLayout::Blank));
    quom::api::QuomMap slide = *map_at(slides, s);
    quom::api::QuomMovableList elements(
        *slide.handler().get_("elements")->as_handler()->get_if<quom::MovableListHandler>());
    for (size_t e = 0; e < kElementsPerSlide; ++e) {
      const float left = static_cast<float>(e) * 10.125f;
      NewElement element{"p",
                         "Point " + std::to_string(e) + " of <b>slide</b> " + std::to_string(s),
                         {{"class", "point"}, {"style", "color: #333333; font-size: 24px"}},
                         Frame{left, 40.5f, left + 300, 80.25f}};
      checked(insert_element(elements, e, element));
    }
  }
  quom::CommitOptions renew;
  renew.immediate_renew = true;
  doc.commit_internal(renew, false);
  return slides;
}

void per_element(benchmark::State& state) {
  state.counters["time_per_element"] =
      benchmark::Counter(static_cast<double>(kElements * state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_DeckRead(benchmark::State& state) {
  quom::QuomDoc doc;
  const quom::api::QuomMovableList slides = build_deck(doc);
  for (auto _ : state) {
    std::vector<Slide> deck = read(slides);
    if (deck.size() != kSlides) QUOM_PANIC("the deck lost slides");
    benchmark::DoNotOptimize(deck);
  }
  per_element(state);
}

void BM_DeckStoreUnchanged(benchmark::State& state) {
  quom::QuomDoc doc;
  const quom::api::QuomMovableList slides = build_deck(doc);
  const std::vector<Slide> deck = read(slides);
  const quom::VersionVector before = doc.oplog_vv();
  for (auto _ : state) {
    for (const Slide& slide : deck) {
      for (const Element& element : slide.elements)
        checked(store_frame(element.map, element.frame));
    }
  }
  quom::CommitOptions renew;
  renew.immediate_renew = true;
  doc.commit_internal(renew, false);
  if (!(doc.oplog_vv() == before)) QUOM_PANIC("storing unchanged frames recorded operations");
  per_element(state);
}

BENCHMARK(BM_DeckRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeckStoreUnchanged)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessavant::engine::deck

BENCHMARK_MAIN();
