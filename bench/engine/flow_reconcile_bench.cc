// The flow reconcile over real-sized bodies: a one-word change of a body of about 1 MB (10,000
// paragraphs) and of 100 KB (1,000 paragraphs, near the agent's target case), and the worst case,
// a 100 KB body replaced by an unrelated 100 KB text (one iteration: the diff has no time limit
// and takes about a minute). Each iteration reconciles the other of two sources into the body and
// commits (the commit outside the timing); "operations" is how far one reconcile advanced the
// local peer's operation counter.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "engine/flow.h"
#include "engine/flow_reconcile.h"
#include "engine/flow_xml.h"
#include "engine/roots.h"
#include "quom-internal/handler/text_handler.h"
#include "quom-internal/quom/commit_options.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/txn/transaction.h"

namespace {

namespace engine = tessavant::engine;
namespace xml = tessavant::engine::xml;
using quom::richtext::PosType;

constexpr std::string_view kLine =
    "The quick brown fox & the lazy dog meet at <noon> as \"planned\", bold and linked, long "
    "ago, t\xc3\xa9 abcde";  // 99 code points

void commit(const quom::QuomDoc& doc) {
  quom::CommitOptions renew;
  renew.immediate_renew = true;
  doc.commit_internal(renew, false);
}

struct Body {
  quom::QuomDoc doc;
  quom::TextHandler body;
  Body() : body(engine::root_text(doc, "body")) {
    doc.config_text_style(engine::flow::text_styles());
    doc.start_auto_commit();
  }
};

// A body of `paragraphs` lines of kLine, each with a bold and a linked word, every tenth an "h2".
void fill_lines(const Body& b, size_t paragraphs) {
  std::string text;
  for (size_t i = 0; i < paragraphs; ++i) {
    text += kLine;
    text += '\n';
  }
  if (!b.body.insert(0, text, PosType::kUnicode).ok()) std::abort();
  for (uint64_t i = 0, start = 0; i < paragraphs; ++i, start += 100) {
    bool ok = b.body.mark(start + 64, start + 68, "bold", true).ok() &&
              b.body.mark(start + 73, start + 79, "link", "https://example.org/a?b&c").ok();
    if (i % 10 == 0) ok = ok && b.body.mark(start + 99, start + 100, "style", "h2").ok();
    if (!ok) std::abort();
  }
  commit(b.doc);
}

// Random words in lines of about 100 characters, `bytes` long in all.
std::string random_text(size_t bytes, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s;
  size_t line = 0;
  while (s.size() < bytes) {
    for (size_t n = 2 + rng() % 8; n-- > 0;) s.push_back(static_cast<char>('a' + rng() % 26));
    line += 1;
    s.push_back(line % 15 == 0 ? '\n' : ' ');
  }
  return s;
}

std::vector<xml::Written> written_of(std::string_view source) {
  auto root = xml::parse(source);
  if (!root.ok()) std::abort();
  auto written = xml::document_of(*root);
  if (!written.ok()) std::abort();
  return *written;
}

// Reconciles `a` and `b` into the body in turn.
void run(benchmark::State& state, const Body& b, const std::vector<xml::Written>& a,
         const std::vector<xml::Written>& c) {
  uint64_t operations = 0;
  size_t turn = 0;
  for (auto _ : state) {
    const quom::Counter before = b.doc.oplog_vv().get(b.doc.peer_id());
    if (!xml::reconcile(b.body, turn++ % 2 == 0 ? c : a).ok()) {
      state.SkipWithError("the reconcile failed");
      return;
    }
    state.PauseTiming();
    commit(b.doc);
    operations = b.doc.oplog_vv().get(b.doc.peer_id()) - before;
    state.ResumeTiming();
  }
  state.counters["operations"] = static_cast<double>(operations);
}

void BM_ReconcileOneWord(benchmark::State& state) {
  Body b;
  fill_lines(b, static_cast<size_t>(state.range(0)));
  const std::string source = xml::document(b.doc, std::nullopt);
  std::string edited = source;
  const size_t at = edited.find("lazy", edited.size() / 2);
  edited.replace(at, 4, "idle");
  state.counters["bytes"] = static_cast<double>(source.size());
  run(state, b, written_of(source), written_of(edited));
}
BENCHMARK(BM_ReconcileOneWord)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

void BM_ReconcileUnrelatedTexts(benchmark::State& state) {
  Body b;
  auto as_written = [](const std::string& text) {
    std::vector<xml::Written> out(1);
    for (char c : text) {
      if (c == '\n') {
        out.emplace_back();
      } else if (out.back().runs.empty()) {
        out.back().runs.push_back({std::string(1, c), {}});
      } else {
        out.back().runs.back().text.push_back(c);
      }
    }
    return out;
  };
  const std::vector<xml::Written> a = as_written(random_text(100'000, 1));
  const std::vector<xml::Written> c = as_written(random_text(100'000, 2));
  if (!xml::reconcile(b.body, a).ok()) std::abort();
  commit(b.doc);
  run(state, b, a, c);
}
BENCHMARK(BM_ReconcileUnrelatedTexts)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
