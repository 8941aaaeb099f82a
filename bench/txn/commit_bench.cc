// Commits of small transactions: every edit of a recorded editing session as its own transaction
// on one text, opened with Transaction::new_with_origin, applied through apply_local_op (a
// deletion and an insertion where the edit has both) and committed with _commit, as an editor
// that commits after each keystroke does.
//
//   commit_bench /path/to/trace.json.gz --benchmark_counters_tabular=true
//
//   TraceCommits/recording:0   the state records no events: the commit builds no diff
//   TraceCommits/recording:1   recording on: each commit also turns its hints into a text diff
//                              and records it; the records are dropped after each commit, as the
//                              event delivery takes them out
//
// Counters: per_commit (time per commit), commits, and changes, the number of changes the op log
// stores in the end (consecutive commits of the peer fold into one within the merge interval).
// The document is built and released outside the timing. The program fails when the replayed
// text is not the trace's end content.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include <benchmark/benchmark.h>

#include "base/panic.h"
#include "bench/common/edit_trace.h"
#include "bench/common/trace_bench_main.h"
#include "bench/common/trace_ops.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/handler/value_or_handler.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/txn/transaction.h"

namespace quom {
namespace {

const bench::EditTrace* g_trace = nullptr;
bool g_failed = false;

// One transaction for one trace edit, committed.
void commit_edit(const QuomDoc& doc, ContainerIdx text, const bench::TracePatch& edit) {
  Result<Transaction, QuomError> opened = Transaction::new_with_origin(doc.inner(), "");
  if (!opened.ok()) QUOM_PANIC("the benchmark transaction did not open");
  Transaction txn = std::move(opened).value();
  bench::apply_trace_edit(txn, text, edit, doc);
  if (!txn._commit().ok()) QUOM_PANIC("a benchmark commit failed");
}

void BM_TraceCommits(benchmark::State& state) {
  const bench::EditTrace& trace = *g_trace;
  if (!trace.start.empty()) {
    state.SkipWithError("traces that start with content are not supported");
    g_failed = true;
    return;
  }
  const bool recording = state.range(0) == 1;
  size_t commits = 0;
  size_t changes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<QuomDoc> doc(std::in_place);
    const ContainerIdx text = doc->try_get_text("text")->attached()->idx;
    if (recording) doc->inner()->state->lock()->start_recording();
    commits = 0;
    state.ResumeTiming();

    for (const bench::TraceTxn& txn : trace.txns) {
      for (const bench::TracePatch& edit : txn.patches) {
        commit_edit(*doc, text, edit);
        ++commits;
        if (recording) doc->inner()->state->lock()->recorder.pending.clear();
      }
    }

    state.PauseTiming();
    {
      auto doc_state = doc->inner()->state->lock();
      if (!(doc_state->store.get_or_create_imm(text).get_value() == QuomValue(trace.end))) {
        state.SkipWithError("the replayed text differs from the trace's end content");
        g_failed = true;
        return;
      }
    }
    changes = 0;
    doc->inner()->oplog->lock()->change_store().visit_all_changes(
        [&](const Change&) { ++changes; });
    doc.reset();
    state.ResumeTiming();
  }
  state.counters["commits"] = static_cast<double>(commits);
  state.counters["changes"] = static_cast<double>(changes);
  state.counters["per_commit"] = benchmark::Counter(
      static_cast<double>(commits),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TraceCommits)->ArgName("recording")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quom

int main(int argc, char** argv) {
  return quom::bench::run_trace_benchmarks(argc, argv, &quom::g_trace, &quom::g_failed);
}
