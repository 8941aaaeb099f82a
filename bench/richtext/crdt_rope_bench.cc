// The diff tracker's rope and insert-id index replaying a recorded editing session by one author:
// each insert at the visible position the trace gives (prefer-left, as the tracker places them)
// with its neighbours as origins, each deletion through the rope's delete, the index re-pointed
// after every split; the visible text is checked against the trace's end content. Then 1% of the
// spans are marked changed and the diff between the two views is read.
//
//   crdt_rope_bench /path/to/automerge-paper.json.gz --benchmark_counters_tabular=true
//
// The trace (format in bench/common/edit_trace.h) is read from the given path and never copied
// into the repository.
//
// Counters: edits_per_s; bytes_per_unit (the rope's tree arenas and the index's fragments at the
// end, per inserted unit, deleted ones included); leaves and fragments at the end; steps (of the
// diff).

#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/common/edit_trace.h"
#include "bench/common/trace_bench_main.h"
#include "quom-internal/container/richtext/tracker/tests/rope_replay.h"

namespace quom::richtext {
namespace {

const bench::EditTrace* g_trace = nullptr;
bool g_failed = false;  // a replay that missed the end content fails the program

void fail(benchmark::State& state, const char* message) {
  g_failed = true;
  state.SkipWithError(message);
}

struct Replayed {
  testing::RopeReplay replay;
  std::string store;  // every inserted text, in order: the rope's text ranges index it
};

std::unique_ptr<Replayed> replay_trace(const bench::EditTrace& trace) {
  auto out = std::make_unique<Replayed>();
  for (const bench::TraceTxn& txn : trace.txns) {
    for (const bench::TracePatch& p : txn.patches) {
      if (p.del > 0) {
        const auto done = out->replay.erase(p.pos, p.del, false, ID{1, 0});
        if (!done.ok()) return nullptr;
      }
      if (p.insert.empty()) continue;
      const auto start = static_cast<uint32_t>(out->store.size());
      out->store += p.insert;  // the traces' texts are ASCII: one unit per byte
      out->replay.insert(1, p.pos,
                         RichtextChunk::text(start, static_cast<uint32_t>(out->store.size())));
    }
  }
  return out;
}

std::string visible_text(const Replayed& r) {
  std::string text;
  for (const FugueSpan& s : r.replay.rope().tree()) {
    if (s.status.is_activated()) text.append(r.store, s.content.start, s.len());
  }
  return text;
}

void BM_ReplayTrace(benchmark::State& state) {
  const bench::EditTrace& trace = *g_trace;
  if (!trace.start.empty() || trace.agents != 1) {
    fail(state, "only traces of one author that start empty are supported");
    return;
  }
  std::unique_ptr<Replayed> last;
  for (auto _ : state) {
    last = replay_trace(trace);
    benchmark::DoNotOptimize(last.get());
    state.PauseTiming();
    if (!last || visible_text(*last) != trace.end) {
      fail(state, "the replayed text differs from the trace's end content");
      return;
    }
    state.ResumeTiming();
  }
  const CrdtRope& rope = last->replay.rope();
  const IdToCursor& index = last->replay.index();
  size_t fragments = 0;
  if (const auto* list = index.fragments(1)) fragments = list->size();
  state.counters["edits_per_s"] = benchmark::Counter(static_cast<double>(trace.patch_count()),
                                                     benchmark::Counter::kIsIterationInvariantRate);
  state.counters["bytes_per_unit"] =
      static_cast<double>(rope.memory_bytes() + index.memory_bytes()) /
      static_cast<double>(last->store.size());
  state.counters["leaves"] = static_cast<double>(rope.tree().size());
  state.counters["fragments"] = static_cast<double>(fragments);
}
BENCHMARK(BM_ReplayTrace)->Unit(benchmark::kMillisecond);

void BM_DiffOnePercentChanged(benchmark::State& state) {
  std::unique_ptr<Replayed> r = replay_trace(*g_trace);
  if (!r) {
    fail(state, "the trace does not replay");
    return;
  }
  // Every hundredth span flips its visibility in the new view.
  CrdtRope& rope = r->replay.rope();
  std::vector<LeafHandle> marked;
  size_t i = 0;
  for (auto it = rope.tree().begin(); it != rope.tree().end(); ++it) {
    if (i++ % 100 == 0) marked.push_back(it.handle());
  }
  rope.tree().update_leaves(marked, [](FugueSpan& s) {
    s.diff_status = s.status.is_activated() ? Status{false, 1} : Status{};
  });
  size_t steps = 0;
  for (auto _ : state) {
    steps = 0;
    CrdtRopeDiff diff = rope.get_diff();
    while (std::optional<CrdtRopeDelta> step = diff.next()) {
      benchmark::DoNotOptimize(step);
      ++steps;
    }
  }
  state.counters["changed"] = static_cast<double>(marked.size());
  state.counters["steps"] = static_cast<double>(steps);
}
BENCHMARK(BM_DiffOnePercentChanged)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quom::richtext

int main(int argc, char** argv) {
  return quom::bench::run_trace_benchmarks(argc, argv, &quom::richtext::g_trace,
                                           &quom::richtext::g_failed);
}
