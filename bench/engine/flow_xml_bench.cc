// The flow source form over a text document of about 1 MB: 10,000 paragraphs of about 100
// characters, each with a bold and a linked word, every tenth an "h2". Writing the source, reading
// a parsed source into paragraphs, building the position map and slicing one paragraph out of it.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/flow.h"
#include "engine/flow_xml.h"
#include "engine/roots.h"
#include "quom-internal/handler/text_handler.h"
#include "quom-internal/quom/quom_doc.h"

namespace {

namespace engine = tessavant::engine;
namespace xml = tessavant::engine::xml;
using quom::richtext::PosType;

constexpr size_t kParagraphs = 10'000;
constexpr std::string_view kLine =
    "The quick brown fox & the lazy dog meet at <noon> as \"planned\", bold and linked, long "
    "ago, t\xc3\xa9 abcde";  // 99 code points

quom::QuomDoc& document() {
  static quom::QuomDoc* doc = [] {
    auto* d = new quom::QuomDoc;
    d->config_text_style(engine::flow::text_styles());
    d->start_auto_commit();
    const quom::TextHandler body = engine::root_text(*d, "body");
    std::string text;
    for (size_t i = 0; i < kParagraphs; ++i) {
      text += kLine;
      text += '\n';
    }
    if (!body.insert(0, text, PosType::kUnicode).ok()) std::abort();
    for (uint64_t i = 0, start = 0; i < kParagraphs; ++i, start += 100) {
      bool ok = body.mark(start + 64, start + 68, "bold", true).ok() &&
                body.mark(start + 73, start + 79, "link", "https://example.org/a?b&c").ok();
      if (i % 10 == 0) ok = ok && body.mark(start + 99, start + 100, "style", "h2").ok();
      if (!ok) std::abort();
    }
    return d;
  }();
  return *doc;
}

void BM_WriteDocument(benchmark::State& state) {
  const quom::QuomDoc& doc = document();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string s = xml::document(doc, std::nullopt);
    bytes = s.size();
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteDocument)->Unit(benchmark::kMillisecond);

void BM_ReadDocumentOf(benchmark::State& state) {
  const std::string source = xml::document(document(), std::nullopt);
  auto root = xml::parse(source);
  if (!root.ok()) {
    state.SkipWithError("the source is refused");
    return;
  }
  for (auto _ : state) {
    auto written = xml::document_of(*root);
    if (!written.ok()) {
      state.SkipWithError("the paragraphs are refused");
      return;
    }
    benchmark::DoNotOptimize(written->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_ReadDocumentOf)->Unit(benchmark::kMillisecond);

// What a selection request costs: the body read and the map built, then one slice.
void BM_PositionMapOf(benchmark::State& state) {
  const quom::TextHandler body = engine::root_text(document(), "body");
  for (auto _ : state) {
    xml::Xml x = xml::Xml::of(engine::flow::paragraphs(body));
    benchmark::DoNotOptimize(x.positions.data());
  }
}
BENCHMARK(BM_PositionMapOf)->Unit(benchmark::kMillisecond);

void BM_SliceOneParagraph(benchmark::State& state) {
  const xml::Xml x = xml::Xml::of(engine::flow::paragraphs(engine::root_text(document(), "body")));
  const uint64_t start = 100 * (kParagraphs / 2);
  for (auto _ : state) {
    std::string s = x.slice(start, start + 100);
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_SliceOneParagraph)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
