// The sequence tracker integrating recorded editing traces, sequential and concurrent, built into
// op-log histories of one text (bench/common/trace_history.h): every change fed in causal order
// with the tracker checked out to the version it was made on, as the rich-text diff feeds it; then
// diffs between versions 1,000 changes apart.
//
//   tracker_bench automerge-paper.json.gz friendsforever-concurrent.json.gz ...
//
// Before measuring, each history is recorded in an op log and replayed from the empty version
// with the op log's causal replay; the program fails unless the diff from the empty version to
// the end, applied to the empty text, is the trace's end content.
//
// Counters: ops_per_s (op-log ops integrated), edits_per_s (trace patches), bytes_per_unit (the
// tracker's rope arenas and index at the end, per inserted unit); steps (of the last diff).
#include <malloc.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/common/edit_trace.h"
#include "bench/common/trace_history.h"
#include "quom-internal/container/richtext/tracker/tests/tracker_replay.h"
#include "quom-internal/oplog/oplog.h"

namespace quom::richtext {
namespace {

struct Loaded {
  std::string name;
  bench::EditTrace trace;
  bench::TraceHistory history;
  size_t ops = 0;
  size_t units = 0;  // inserted
};

// Every change of the history fed into a fresh tracker.
void integrate(const bench::TraceHistory& h, Tracker& t, TrackerTexts& texts) {
  for (size_t i = 0; i < h.changes.size(); ++i) {
    const Change& c = h.changes[i];
    t._checkout(h.before[i], false);
    const auto fed = testing::feed_text_ops(t, texts, c, c.id.counter,
                                            static_cast<Counter>(c.ctr_end()), h.text);
    if (!fed.ok()) QUOM_PANIC("a trace change does not fit the tracker");
  }
}

// The history through an op log and its causal replay, checked against the end content.
bool replays_to_end_content(const Loaded& l) {
  SharedArena arena;
  Configure config;
  OpLog oplog(arena, config);
  for (const Change& c : l.history.changes) oplog.insert_new_change(c, false);
  auto replay = oplog.try_iter_from_replay_base_causally(VersionVector(), Frontiers(),
                                                         oplog.dag().vv(), oplog.dag().frontiers());
  if (!replay.ok()) return false;
  Tracker t;
  TrackerTexts texts;
  while (auto item = replay->iter.next()) {
    if (!item->ok()) return false;
    const ChangeReplayItem& it = item->value();
    t._checkout(*it.vv.borrow(), false);
    if (!testing::feed_text_ops(t, texts, *it.change, it.start, it.end, l.history.text).ok()) {
      return false;
    }
  }
  return testing::apply_text_diff("", t.diff(VersionVector(), oplog.dag().vv()), texts) ==
         l.trace.end;
}

void BM_Integrate(benchmark::State& state, const Loaded* l) {
  size_t bytes = 0;
  for (auto _ : state) {
    Tracker t;
    TrackerTexts texts;
    integrate(l->history, t, texts);
    benchmark::DoNotOptimize(t.rope().len());
    bytes = t.memory_bytes();
  }
  state.counters["ops_per_s"] = benchmark::Counter(static_cast<double>(l->ops),
                                                   benchmark::Counter::kIsIterationInvariantRate);
  state.counters["edits_per_s"] = benchmark::Counter(static_cast<double>(l->trace.patch_count()),
                                                     benchmark::Counter::kIsIterationInvariantRate);
  state.counters["bytes_per_unit"] = static_cast<double>(bytes) / static_cast<double>(l->units);
}

void BM_Diff1000Changes(benchmark::State& state, const Loaded* l) {
  const bench::TraceHistory& h = l->history;
  if (h.changes.size() <= 1000) {
    state.SkipWithError("the trace has at most 1,000 changes");
    return;
  }
  Tracker t;
  TrackerTexts texts;
  integrate(h, t, texts);
  std::vector<VersionVector> after;
  for (size_t i = 0; i < h.changes.size(); ++i) {
    VersionVector v = h.before[i];
    v.set(h.changes[i].id.peer, static_cast<Counter>(h.changes[i].ctr_end()));
    after.push_back(std::move(v));
  }
  size_t from = 0;
  size_t steps = 0;
  for (auto _ : state) {
    steps = 0;
    CrdtRopeDiff d = t.diff(after[from], after[from + 1000]);
    while (std::optional<CrdtRopeDelta> step = d.next()) {
      benchmark::DoNotOptimize(step);
      ++steps;
    }
    from = (from + 997) % (after.size() - 1000);
  }
  state.counters["steps"] = static_cast<double>(steps);
}

}  // namespace
}  // namespace quom::richtext

int main(int argc, char** argv) {
  using quom::richtext::Loaded;
  mallopt(M_MMAP_THRESHOLD, 1 << 30);  // keep freed memory mapped between iterations
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <trace.json.gz>... [benchmark flags]\n", argv[0]);
    return 1;
  }
  std::vector<std::unique_ptr<Loaded>> loaded;
  for (int i = 1; i < argc; ++i) {
    std::optional<quom::bench::EditTrace> trace = quom::bench::read_edit_trace(argv[i]);
    if (!trace) return 1;
    if (!trace->start.empty()) {
      std::fprintf(stderr, "%s: traces that start with content are not supported\n", argv[i]);
      return 1;
    }
    auto l = std::make_unique<Loaded>();
    l->name = std::string(argv[i]);
    l->name = l->name.substr(l->name.find_last_of('/') + 1);
    l->trace = std::move(*trace);
    l->history = quom::bench::build_trace_history(l->trace);
    for (const quom::Change& c : l->history.changes) {
      l->ops += c.ops.size();
      for (const quom::Op& op : c.ops) {
        const auto* text = op.content.as_list()->get_if<quom::InnerListOp::InsertText>();
        if (text) l->units += text->unicode_len;
      }
    }
    if (!quom::richtext::replays_to_end_content(*l)) {
      std::fprintf(stderr, "%s: the replayed history misses the trace's end content\n", argv[i]);
      return 1;
    }
    benchmark::RegisterBenchmark(("BM_Integrate/" + l->name).c_str(), quom::richtext::BM_Integrate,
                                 l.get())
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_Diff1000Changes/" + l->name).c_str(),
                                 quom::richtext::BM_Diff1000Changes, l.get())
        ->Unit(benchmark::kMicrosecond);
    loaded.push_back(std::move(l));
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
