// The whole-text diff on two 100,000-scalar texts that differ in 1% of places (scattered
// single-scalar replacements, insertions and deletions), with and without the cost search.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "quom-internal/diff/diff_impl.h"

namespace quom::diff {
namespace {

struct Counter {
  size_t reports = 0;
  void insert(size_t, size_t, size_t) { ++reports; }
  void del(size_t, size_t) { ++reports; }
};

struct Texts {
  std::u32string old_text;
  std::u32string new_text;
};

Texts make_texts(size_t len, size_t edits) {
  std::mt19937 rng(2024);
  Texts t;
  for (size_t i = 0; i < len; ++i) t.old_text.push_back(U'a' + rng() % 26);
  t.new_text = t.old_text;
  for (size_t e = 0; e < edits; ++e) {
    size_t pos = rng() % t.new_text.size();
    switch (rng() % 3) {
      case 0:
        t.new_text[pos] = U'A' + rng() % 26;
        break;
      case 1:
        t.new_text.insert(pos, 1, U'A' + rng() % 26);
        break;
      default:
        t.new_text.erase(pos, 1);
        break;
    }
  }
  return t;
}

void BM_DiffOnePercent(benchmark::State& state) {
  static const Texts t = make_texts(100'000, 1'000);
  const bool cost_search = state.range(0) != 0;
  size_t reports = 0;
  for (auto _ : state) {
    Counter c;
    DiagonalArrays v(t.old_text.size(), t.new_text.size());
    DiffOutcome r = conquer(DiffHandlerRef(c), cost_search, DiffDeadline{}, t.old_text,
                            {0, t.old_text.size()}, t.new_text, {0, t.new_text.size()}, v);
    benchmark::DoNotOptimize(r);
    reports = c.reports;
  }
  state.counters["reports"] = static_cast<double>(reports);
}
BENCHMARK(BM_DiffOnePercent)->Arg(1)->Arg(0)->ArgName("cost_search")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quom::diff

BENCHMARK_MAIN();
