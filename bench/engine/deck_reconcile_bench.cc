// The deck reconcile on a deck of 200 slides of 20 elements each (4,000 elements, each with an
// id, a frame, two attributes and a short inner HTML), built and committed before the timing:
//   BM_DeckReconcileUnchanged  reconciling the source html::of writes: no operation
//   BM_DeckReconcileOneWord    reconciling a source with one word of one element changed, the
//                              word changed back on every other iteration; with its commit
// Both give the time per reconcile and per element.
//
//   deck_reconcile_bench --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>

#include <string>

#include "base/panic.h"
#include "engine/deck_reconcile.h"
#include "quom-internal/quom/commit_options.h"
#include "quom-internal/txn/transaction.h"

namespace tessavant::engine::html {
namespace {

constexpr size_t kSlides = 200;
constexpr size_t kElementsPerSlide = 20;
constexpr size_t kElements = kSlides * kElementsPerSlide;

void commit(const quom::QuomDoc& doc) {
  quom::CommitOptions renew;
  renew.immediate_renew = true;
  doc.commit_internal(renew, false);
}

void reconcile_or_stop(const quom::QuomDoc& doc, const Source& source) {
  if (!reconcile(doc, source).ok()) QUOM_PANIC("a benchmark reconcile failed");
}

// The deck's source; the deck itself is reconciled from it into `doc`.
Source build_deck(const quom::QuomDoc& doc) {
  std::vector<std::string> sections;
  for (size_t s = 0; s < kSlides; ++s) {
    std::string section = "<section id=\"s" + std::to_string(s) + "\">\n";
    for (size_t e = 0; e < kElementsPerSlide; ++e) {
      const float left = static_cast<float>(e) * 10.125f;
      const deck::Attributes attributes{{"class", "point"},
                                        {"style", "color: #333333; font-size: 24px"}};
      section += "<p" +
                 html::attributes("p" + std::to_string(e), attributes,
                                  deck::Frame{left, 40.5f, left + 300, 80.25f}) +
                 ">Point " + std::to_string(e) + " of <b>slide</b> " + std::to_string(s) + "</p>\n";
    }
    sections.push_back(section + "</section>");
  }
  auto source = parse(document(std::nullopt, "<style>p { margin: 0 }</style>", sections));
  if (!source.ok()) QUOM_PANIC("the benchmark deck does not read");
  doc.start_auto_commit();
  reconcile_or_stop(doc, *source);
  commit(doc);
  return *std::move(source);
}

void counters(benchmark::State& state) {
  state.counters["time_per_element"] =
      benchmark::Counter(static_cast<double>(kElements * state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_DeckReconcileUnchanged(benchmark::State& state) {
  quom::QuomDoc doc;
  build_deck(doc);
  auto source = parse(of(doc, std::nullopt));
  if (!source.ok()) QUOM_PANIC("the written deck does not read");
  const quom::VersionVector before = doc.oplog_vv();
  for (auto _ : state) reconcile_or_stop(doc, *source);
  commit(doc);
  if (doc.oplog_vv() != before) state.SkipWithError("an unchanged source made operations");
  counters(state);
}
BENCHMARK(BM_DeckReconcileUnchanged)->Unit(benchmark::kMillisecond);

void BM_DeckReconcileOneWord(benchmark::State& state) {
  quom::QuomDoc doc;
  const Source original = build_deck(doc);
  Source changed = original;
  std::string& html = changed.slides[kSlides / 2].elements[kElementsPerSlide / 2].html;
  html.replace(html.find("slide"), 5, "deck");
  bool flip = false;
  for (auto _ : state) {
    reconcile_or_stop(doc, (flip = !flip) ? changed : original);
    commit(doc);
  }
  counters(state);
}
BENCHMARK(BM_DeckReconcileOneWord)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessavant::engine::html

BENCHMARK_MAIN();
