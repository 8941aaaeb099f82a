// flow::paragraphs of a styled body, as every save, selection and reconcile reads it: 10,000
// paragraphs of about 100 bytes (1 MB) and ten times that, to show that the read stays linear.
// Each paragraph has a bold word, an italic run and a link; every tenth newline is a heading,
// every seventh a list item. Counters: bytes_per_second (body bytes) and items_per_second
// (paragraphs). Building the body is outside the timing. BM_ReadRuns and BM_NewlineIds time the
// engine's two shares of it: the one read of the text's runs and the id of every newline.

#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/panic.h"
#include "engine/flow.h"
#include "engine/roots.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/quom/commit_options.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/txn/transaction.h"

namespace tessavant::engine {
namespace {

using quom::richtext::PosType;

struct Body {
  quom::QuomDoc doc;
  std::optional<quom::TextHandler> text;
  size_t bytes = 0;
};

void must(const quom::Result<void, quom::QuomError>& r) {
  if (!r.ok()) QUOM_PANIC("building the body failed: " + quom::to_string(r.error()));
}

// One body per size, built on first use and kept for the program's run.
const Body& styled_body(int64_t paragraphs) {
  static std::map<int64_t, std::unique_ptr<Body>> bodies;
  std::unique_ptr<Body>& b = bodies[paragraphs];
  if (b) return *b;
  b = std::make_unique<Body>();
  b->doc.config_text_style(flow::text_styles());
  b->doc.start_auto_commit();
  b->text = root_text(b->doc, "body");
  // 100 bytes a paragraph with its newline; the marked words at fixed offsets.
  std::string all;
  for (int64_t i = 0; i < paragraphs; ++i) {
    std::string p = fmt::format("Paragraph {:06} has a bold word, an italic phrase in it, ", i);
    p += "and a link to the next page";
    p.resize(99, '.');
    all += p + '\n';
  }
  must(b->text->insert(0, all, PosType::kUnicode));
  for (int64_t i = 0; i < paragraphs; ++i) {
    const uint64_t at = static_cast<uint64_t>(i) * 100;
    must(b->text->mark(at + 23, at + 27, "bold", true));
    must(b->text->mark(at + 37, at + 53, "italic", true));
    must(b->text->mark(at + 64, at + 68, "link", fmt::format("https://example.com/{}", i)));
    if (i % 10 == 0) must(b->text->mark(at + 99, at + 100, "style", "h2"));
    if (i % 7 == 0) must(b->text->mark(at + 99, at + 100, "list", "bullet"));
  }
  // Committed, as a document is when it is saved.
  quom::CommitOptions renew;
  renew.immediate_renew = true;
  b->doc.commit_internal(renew, false);
  b->bytes = all.size();
  return *b;
}

void BM_Paragraphs(benchmark::State& state) {
  const Body& body = styled_body(state.range(0));
  for (auto _ : state) {
    std::vector<flow::Paragraph> ps = flow::paragraphs(*body.text);
    if (ps.size() != static_cast<size_t>(state.range(0))) {
      state.SkipWithError("wrong paragraph count");
      break;
    }
    benchmark::DoNotOptimize(ps);
  }
  state.SetBytesProcessed(static_cast<int64_t>(body.bytes) * state.iterations());
  state.SetItemsProcessed(state.range(0) * state.iterations());
}
BENCHMARK(BM_Paragraphs)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The two shares of the engine in BM_Paragraphs: the one read of the runs, and the cursor lookup
// of every newline.
void BM_ReadRuns(benchmark::State& state) {
  const Body& body = styled_body(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(body.text->get_delta());
  state.SetBytesProcessed(static_cast<int64_t>(body.bytes) * state.iterations());
}
BENCHMARK(BM_ReadRuns)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_NewlineIds(benchmark::State& state) {
  const Body& body = styled_body(state.range(0));
  for (auto _ : state) {
    for (int64_t i = 0; i < state.range(0); ++i) {
      benchmark::DoNotOptimize(flow::paragraph_id(*body.text, static_cast<uint64_t>(i) * 100 + 99));
    }
  }
  state.SetItemsProcessed(state.range(0) * state.iterations());
}
BENCHMARK(BM_NewlineIds)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessavant::engine

BENCHMARK_MAIN();
