// Checkout of a document built from a recorded editing session: the document of the text-handle
// replay (a TextHandler::delete_ then insert per patch, a commit with immediate renewal after
// each trace txn) checked out to the version after the middle txn, and back to the latest version
// with the event-delivering checkout. Each checkout's text must equal the text recorded at that
// version (the latest one: the trace's end content), or the program fails.
//
//   checkout_bench /path/to/automerge-paper.json.gz --benchmark_counters_tabular=true
//
// The trace (format in bench/common/edit_trace.h) is read from the given path and never copied
// into the repository. The document is built once, outside the timing. The first checkout to the
// middle and the first back to the latest run on a fresh calculator and are reported as cold_ms
// of each benchmark; later iterations reuse the calculator the document keeps. Counters:
// changes (stored changes of the history), cold_ms.

#include <optional>
#include <string>
#include <utility>

#include <benchmark/benchmark.h>

#include "base/panic.h"
#include "bench/common/edit_trace.h"
#include "bench/common/run_timer.h"
#include "bench/common/trace_bench_main.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/txn/transaction.h"

namespace quom {
namespace {

const bench::EditTrace* g_trace = nullptr;
bool g_failed = false;

void check(const Result<void, QuomError>& r) {
  if (!r.ok()) QUOM_PANIC("refused: " + to_string(r.error()));
}

struct Built {
  std::optional<QuomDoc> doc;
  std::optional<TextHandler> text;
  Frontiers middle;
  std::string middle_text;
  size_t changes = 0;
  bench::Elapsed cold_middle;
  bench::Elapsed cold_latest;
};

// Runs `f` with the transaction slot held and empty, as the engine's callers check out.
template <class F>
void with_slot(const QuomDoc& doc, F&& f) {
  auto [pending, slot] = doc.commit_internal(CommitOptions{}, true);
  f();
  slot.reset();
  doc.renew_txn_if_auto_commit(std::move(pending));
}

void to_middle(Built& b) {
  with_slot(*b.doc, [&] { check(b.doc->_checkout_without_emitting(b.middle, false)); });
}
void to_latest(Built& b) {
  with_slot(*b.doc, [&] {
    check(b.doc->_checkout_to_latest_without_commit_with_event(InternalString("")));
  });
}

bool text_is(const Built& b, const std::string& expected) {
  if (b.text->to_string() == expected) return true;
  g_failed = true;
  return false;
}

Built* build(Built& b, const bench::EditTrace& trace) {
  b.doc.emplace();
  b.text = b.doc->try_get_text("text");
  CommitOptions renew;
  renew.immediate_renew = true;
  if (!trace.start.empty()) check(b.text->insert(0, trace.start, richtext::PosType::kUnicode));
  b.doc->commit_internal(renew, false);
  const size_t half = trace.txns.size() / 2;
  for (size_t i = 0; i < trace.txns.size(); ++i) {
    for (const bench::TracePatch& e : trace.txns[i].patches) {
      if (e.del > 0) check(b.text->delete_(e.pos, e.del, richtext::PosType::kUnicode));
      if (!e.insert.empty()) check(b.text->insert(e.pos, e.insert, richtext::PosType::kUnicode));
    }
    b.doc->commit_internal(renew, false);
    if (i + 1 == half) {
      b.middle = b.doc->inner()->oplog->lock()->dag().frontiers();
      b.middle_text = b.text->to_string();
    }
  }
  b.doc->inner()->oplog->lock()->change_store().visit_all_changes(
      [&](const Change&) { ++b.changes; });
  b.cold_middle = bench::measure([&] { to_middle(b); });
  if (!text_is(b, b.middle_text)) return nullptr;
  b.cold_latest = bench::measure([&] { to_latest(b); });
  if (!text_is(b, trace.end)) return nullptr;
  return &b;
}

// The document, built on first use; null when the trace cannot be replayed in one sequence or a
// checkout showed the wrong text.
Built* built() {
  static std::optional<Built> once;
  static Built* const result = []() -> Built* {
    const bench::EditTrace& trace = *g_trace;
    if (trace.agents > 1) return nullptr;
    return build(once.emplace(), trace);
  }();
  return result;
}

void report(benchmark::State& state, const Built& b, const bench::Elapsed& cold) {
  state.counters["changes"] = static_cast<double>(b.changes);
  state.counters["cold_ms"] = cold.wall_s * 1e3;
  state.counters["cold_cpu_ms"] = cold.cpu_s * 1e3;
}

void BM_CheckoutToMiddle(benchmark::State& state) {
  Built* b = built();
  if (b == nullptr) {
    state.SkipWithError("the trace could not be replayed or checked out");
    g_failed = true;
    return;
  }
  for (auto _ : state) {
    to_middle(*b);
    state.PauseTiming();
    const bool ok = text_is(*b, b->middle_text);
    to_latest(*b);
    state.ResumeTiming();
    if (!ok) {
      state.SkipWithError("the text at the middle version differs from the replay's");
      return;
    }
  }
  report(state, *b, b->cold_middle);
}
BENCHMARK(BM_CheckoutToMiddle)->Unit(benchmark::kMillisecond);

void BM_CheckoutBackToLatest(benchmark::State& state) {
  Built* b = built();
  if (b == nullptr) {
    state.SkipWithError("the trace could not be replayed or checked out");
    g_failed = true;
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    to_middle(*b);
    state.ResumeTiming();
    to_latest(*b);
    state.PauseTiming();
    const bool ok = text_is(*b, g_trace->end);
    state.ResumeTiming();
    if (!ok) {
      state.SkipWithError("the text at the latest version differs from the trace's end content");
      return;
    }
  }
  report(state, *b, b->cold_latest);
}
BENCHMARK(BM_CheckoutBackToLatest)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quom

int main(int argc, char** argv) {
  return quom::bench::run_trace_benchmarks(argc, argv, &quom::g_trace, &quom::g_failed);
}
