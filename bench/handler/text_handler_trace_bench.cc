// A recorded editing session replayed through the text handles, as the office host edits: each
// patch a TextHandler::delete_ then TextHandler::insert in Unicode positions on an attached root
// text, and after each trace txn a commit with immediate renewal. The final text must equal the
// trace's end content, or the program fails.
//
//   text_handler_bench /path/to/automerge-paper.json.gz --benchmark_counters_tabular=true
//
// The trace (format in bench/common/edit_trace.h) is read from the given path and never copied
// into the repository.
//
// BM_HandlerReplay commits after each trace txn; BM_HandlerReplayOneCommit commits once at the
// end, to show the handles' share. Counters: edits_per_s (patches); first_ms and first_cpu_ms (the
// first, cold replay); state_bytes_per_char (the text state's rope arenas at the end per character
// of the final text). Document set-up and release are outside the timing.

#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "base/panic.h"
#include "bench/common/edit_trace.h"
#include "bench/common/run_timer.h"
#include "bench/common/trace_bench_main.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/state/richtext_container_state.h"
#include "quom-internal/txn/transaction.h"

namespace quom {
namespace {

const bench::EditTrace* g_trace = nullptr;
bool g_failed = false;

void check(const Result<void, QuomError>& r) {
  if (!r.ok()) QUOM_PANIC("a trace edit was refused: " + to_string(r.error()));
}

// kCommitEachTxn: commit after each trace txn, as the host does; otherwise one commit at the end,
// which shows what the handles cost without the commits.
template <bool kCommitEachTxn>
void BM_HandlerReplay(benchmark::State& state) {
  using richtext::PosType;
  const bench::EditTrace& trace = *g_trace;
  if (trace.agents > 1) {
    state.SkipWithError("a concurrent trace cannot be replayed in one sequence");
    g_failed = true;
    return;
  }
  CommitOptions renew;
  renew.immediate_renew = true;
  size_t rope_bytes = 0;
  bench::FirstIteration first;
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<QuomDoc> doc(std::in_place);
    std::optional<TextHandler> text = doc->try_get_text("text");
    if (!trace.start.empty()) check(text->insert(0, trace.start, PosType::kUnicode));
    doc->commit_internal(renew, false);
    state.ResumeTiming();
    first.start();
    for (const bench::TraceTxn& txn : trace.txns) {
      for (const bench::TracePatch& e : txn.patches) {
        if (e.del > 0) check(text->delete_(e.pos, e.del, PosType::kUnicode));
        if (!e.insert.empty()) check(text->insert(e.pos, e.insert, PosType::kUnicode));
      }
      if (kCommitEachTxn) doc->commit_internal(renew, false);
    }
    if (!kCommitEachTxn) doc->commit_internal(renew, false);
    first.stop();
    state.PauseTiming();
    if (text->to_string() != trace.end) {
      state.SkipWithError("the replayed text differs from the trace's end content");
      g_failed = true;
      return;
    }
    {
      auto doc_state = doc->inner()->state->lock();
      State& s = doc_state->store.get_or_create_mut(text->attached()->idx);
      rope_bytes = s.as<RichtextContainerState>()->rope().tree().memory_bytes();
    }
    text.reset();
    doc.reset();
    state.ResumeTiming();
  }
  const auto chars = static_cast<double>(trace.end.size());
  state.counters["edits_per_s"] = benchmark::Counter(static_cast<double>(trace.patch_count()),
                                                     benchmark::Counter::kIsIterationInvariantRate);
  first.report(state);
  state.counters["state_bytes_per_char"] = static_cast<double>(rope_bytes) / chars;
}
BENCHMARK(BM_HandlerReplay<true>)->Name("BM_HandlerReplay")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HandlerReplay<false>)
    ->Name("BM_HandlerReplayOneCommit")
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quom

int main(int argc, char** argv) {
  return quom::bench::run_trace_benchmarks(argc, argv, &quom::g_trace, &quom::g_failed);
}
