// The strict XML reader over a text-document source of about 1 MB: 10,000 paragraphs with ids,
// spans and escaped characters, read and then checked for ids.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/xml.h"

namespace {

namespace xml = tessavant::engine::xml;

std::string source_of(size_t paragraphs) {
  std::string s = "<document>\n";
  for (size_t i = 0; i < paragraphs; ++i) {
    s += "<p id=\"p1-" + std::to_string(i) +
         "\">The quick fox &amp; <span bold=\"true\">the dog</span>";
    s += " meet at &lt;noon&gt; as \"planned\" long ago.</p>\n";
  }
  return s + "</document>";
}

void BM_ParseAndValidateIds(benchmark::State& state) {
  const std::string text = source_of(10'000);
  for (auto _ : state) {
    auto root = xml::parse(text);
    if (!root.ok()) {
      state.SkipWithError("the source is refused");
      return;
    }
    xml::IdSet seen;
    if (!xml::validate_ids(*root, seen).ok()) {
      state.SkipWithError("the ids are refused");
      return;
    }
    benchmark::DoNotOptimize(root->children.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParseAndValidateIds)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
