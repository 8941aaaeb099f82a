// The rich-text rope replaying a recorded editing session: every edit of the trace, in order,
// the way the text handles apply it (placement among style anchors, then an entity-index insert;
// entity runs of the range, then drains from the last run), and the final text checked against
// the trace's end content.
//
//   richtext_bench /path/to/trace.json.gz --benchmark_counters_tabular=true
//
// The trace (format in bench/common/edit_trace.h) is read from the given path and never copied
// into the repository; its patches are replayed in order.
//
// Counters: edits_per_s; first_ms and first_cpu_ms (the first, cold replay, wall and CPU);
// rope_bytes_per_char and rope_bytes_per_leaf (the rope's tree arenas at the end, per character
// of the final text and per leaf); store_bytes_per_char (the append-only text store, which keeps
// every inserted byte, deleted ones included); leaves (the rope's leaves at the end). The CPU
// column is the mean CPU time of one replay. Concurrent traces are refused: their positions
// follow each txn's parents, not the txn before (tracker_bench replays them).
// BM_BackspaceAfterPaste needs no trace: 1,000 deletions at the end of one pasted run.

#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "bench/common/edit_trace.h"
#include "bench/common/run_timer.h"
#include "bench/common/trace_bench_main.h"
#include "quom-internal/arena/append_only_bytes.h"
#include "quom-internal/container/richtext/richtext_state.h"

namespace quom::richtext {
namespace {

const bench::EditTrace* g_trace = nullptr;
bool g_failed = false;  // a trace refused or a replay that missed the end content fails the program

void fail(benchmark::State& state, const char* message) {
  g_failed = true;
  state.SkipWithError(message);
}

class Replayer {
 public:
  void insert(size_t pos, std::string_view text, PosType unit = PosType::kUnicode) {
    const uint32_t start = store_.size();
    store_.push(text);
    const TextInsertPos at = state_.get_entity_index_for_text_insert(pos, unit);
    const RopePos placed = state_.insert_at_entity_index(
        at.entity_index, store_.slice(start, store_.size()), IdFull{1, lamport_, counter_});
    benchmark::DoNotOptimize(placed);
    const auto chars = count_text_lens(text).unicode;
    lamport_ += static_cast<Lamport>(chars);
    counter_ += chars;
  }

  void erase(size_t pos, size_t len, PosType unit = PosType::kUnicode) {
    const EntityRanges ranges = state_.get_text_entity_ranges(pos, len, unit);
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
      state_.drain_by_entity_index(it->entity_start, it->entity_end - it->entity_start);
    }
  }

  const RichtextState& state() const { return state_; }
  const AppendOnlyBytes& store() const { return store_; }

 private:
  AppendOnlyBytes store_;
  RichtextState state_;
  Lamport lamport_ = 0;
  Counter counter_ = 0;
};

void BM_ReplayTrace(benchmark::State& state) {
  const bench::EditTrace& trace = *g_trace;
  if (!trace.start.empty()) {
    fail(state, "traces that start with content are not supported");
    return;
  }
  if (trace.agents > 1) {
    fail(state, "a concurrent trace cannot be replayed in one sequence");
    return;
  }
  size_t rope_bytes = 0;
  size_t store_bytes = 0;
  size_t leaves = 0;
  bench::FirstIteration first;
  for (auto _ : state) {
    first.start();
    Replayer replay;
    for (const bench::TraceTxn& txn : trace.txns) {
      for (const bench::TracePatch& e : txn.patches) {
        if (e.del > 0) replay.erase(e.pos, e.del);
        if (!e.insert.empty()) replay.insert(e.pos, e.insert);
      }
    }
    first.stop();
    state.PauseTiming();
    if (replay.state().to_string() != trace.end) {
      fail(state, "the replayed text differs from the trace's end content");
      return;
    }
    rope_bytes = replay.state().tree().memory_bytes();
    store_bytes = replay.store().capacity();
    leaves = replay.state().tree().size();
    state.ResumeTiming();
  }
  const auto chars = static_cast<double>(trace.end.size());  // the trace's text is ASCII
  state.counters["edits_per_s"] = benchmark::Counter(static_cast<double>(trace.patch_count()),
                                                     benchmark::Counter::kIsIterationInvariantRate);
  first.report(state);
  state.counters["rope_bytes_per_char"] = static_cast<double>(rope_bytes) / chars;
  state.counters["rope_bytes_per_leaf"] =
      static_cast<double>(rope_bytes) / static_cast<double>(leaves);
  state.counters["store_bytes_per_char"] = static_cast<double>(store_bytes) / chars;
  state.counters["leaves"] = static_cast<double>(leaves);
}
BENCHMARK(BM_ReplayTrace)->Unit(benchmark::kMillisecond);

// Backspacing at the end of a run pasted between two characters (its length the argument): a run
// of two-byte characters by Unicode offsets, or one that starts with a character above U+FFFF by
// UTF-16 offsets, as editors send them. Each deletion costs the same whatever the run's length.
template <PosType kUnit>
void BM_BackspaceAfterPaste(benchmark::State& state) {
  const auto chars = static_cast<size_t>(state.range(0));
  std::string paste = kUnit == PosType::kUtf16 ? "\xF0\x9F\x98\x80" : "";
  for (size_t i = 0; i < chars; ++i) paste += "\xC3\xA9";
  const size_t end = 1 + chars + (kUnit == PosType::kUtf16 ? 2 : 0);  // after the paste
  constexpr size_t kBackspaces = 1000;
  for (auto _ : state) {
    state.PauseTiming();
    Replayer replay;
    replay.insert(0, "xy");
    replay.insert(1, paste);
    state.ResumeTiming();
    for (size_t i = 1; i <= kBackspaces; ++i) replay.erase(end - i, 1, kUnit);
    benchmark::DoNotOptimize(replay.state());
  }
  state.counters["deletes_per_s"] = benchmark::Counter(
      static_cast<double>(kBackspaces), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BackspaceAfterPaste<PosType::kUnicode>)
    ->Name("BM_BackspaceAfterPaste/unicode")
    ->Arg(4'000)
    ->Arg(64'000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BackspaceAfterPaste<PosType::kUtf16>)
    ->Name("BM_BackspaceAfterPaste/utf16")
    ->Arg(4'000)
    ->Arg(64'000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quom::richtext

int main(int argc, char** argv) {
  return quom::bench::run_trace_benchmarks(argc, argv, &quom::richtext::g_trace,
                                           &quom::richtext::g_failed);
}
