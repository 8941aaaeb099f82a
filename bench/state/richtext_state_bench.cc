// The text container state under diffs: a recorded editing session replayed as one internal
// rich-text diff per character inserted or run deleted, through apply_diff and through
// apply_diff_and_convert; and one diff of many small edits over a large text, which the state
// applies by rebuilding its rope.
//
//   richtext_state_bench /path/to/trace.json.gz --benchmark_counters_tabular=true
//
//   TraceDiffs/apply          apply_diff; counter diffs_per_s
//   TraceDiffs/convert        apply_diff_and_convert; counter diffs_per_s
//   BulkRebuild               one diff of 100,000 edits over 1,000,000 characters held in
//                             100,000 chunks
//
// The trace (format in bench/common/edit_trace.h) is read from the given path and never copied
// into the repository. The program fails when the replayed text is not the trace's end content.

#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/common/edit_trace.h"
#include "bench/common/trace_bench_main.h"
#include "quom-internal/configure/configure.h"
#include "quom-internal/state/richtext_container_state.h"

namespace quom {
namespace {

const bench::EditTrace* g_trace = nullptr;
bool g_failed = false;

using richtext::RichtextStateChunk;
using richtext::TextChunk;

// The trace's edits as rich-text diffs: one per inserted character, one per deleted run.
std::vector<InternalDiff> trace_diffs(const bench::EditTrace& trace, const QuomDocInner& doc) {
  std::vector<InternalDiff> out;
  Counter counter = 0;
  for (const bench::TraceTxn& txn : trace.txns) {
    for (const bench::TracePatch& e : txn.patches) {
      if (e.del > 0) {
        RichtextRawDelta d;
        d.push_retain(e.pos).push_delete(e.del);
        out.emplace_back(std::move(d));
      }
      // The trace's text is ASCII: a byte is a character.
      for (size_t i = 0; i < e.insert.size(); ++i) {
        const ArenaByteSlice bytes =
            doc.arena.alloc_str_with_slice(std::string_view(e.insert).substr(i, 1)).slice;
        RichtextRawDelta d;
        d.push_retain(e.pos + i).push_insert(RichtextRawValue{RichtextStateChunk{
            TextChunk(bytes, IdFull{1, static_cast<Lamport>(counter), counter})}});
        ++counter;
        out.emplace_back(std::move(d));
      }
    }
  }
  return out;
}

void BM_TraceDiffs(benchmark::State& state) {
  const bench::EditTrace& trace = *g_trace;
  if (!trace.start.empty()) {
    state.SkipWithError("traces that start with content are not supported");
    g_failed = true;
    return;
  }
  const bool convert = state.range(0) == 1;
  auto doc = std::make_shared<QuomDocInner>();
  const ContainerIdx idx =
      doc->arena.register_container(ContainerID::new_root("text", ContainerType::Text));
  const std::vector<InternalDiff> diffs = trace_diffs(trace, *doc);
  const Configure config;
  const ApplyContext ctx{doc, DiffMode::kImport};
  for (auto _ : state) {
    RichtextContainerState text(idx, config.text_style_config);
    for (const InternalDiff& d : diffs) {
      if (convert) {
        benchmark::DoNotOptimize(text.apply_diff_and_convert(d, ctx));
      } else {
        benchmark::DoNotOptimize(text.apply_diff(d, ctx));
      }
    }
    state.PauseTiming();
    if (!(text.get_value() == QuomValue(trace.end))) {
      state.SkipWithError("the replayed text differs from the trace's end content");
      g_failed = true;
      return;
    }
    state.ResumeTiming();
  }
  state.counters["diffs_per_s"] = benchmark::Counter(static_cast<double>(diffs.size()),
                                                     benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TraceDiffs)->ArgName("convert")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_BulkRebuild(benchmark::State& state) {
  constexpr size_t kChunks = 100'000;
  auto doc = std::make_shared<QuomDocInner>();
  const ContainerIdx idx =
      doc->arena.register_container(ContainerID::new_root("text", ContainerType::Text));
  const Configure config;
  const ApplyContext ctx{doc, DiffMode::kImport};
  const ArenaByteSlice digits = doc->arena.alloc_str_with_slice("0123456789").slice;
  const ArenaByteSlice xy = doc->arena.alloc_str_with_slice("xy").slice;
  // Chunks whose ids do not continue each other, so the rope keeps one leaf per chunk.
  richtext::RichtextStateLoader loader;
  for (size_t i = 0; i < kChunks; ++i) {
    const auto c = static_cast<Counter>(i * 100);
    loader.push(RichtextStateChunk{TextChunk(digits, IdFull{1, static_cast<Lamport>(c), c})});
  }
  // One edit per chunk: delete its 5th character or insert "xy" before it.
  std::mt19937 rng(3);
  RichtextRawDelta edits;
  for (size_t i = 0; i < kChunks; ++i) {
    edits.push_retain(i == 0 ? 4 : 9);
    if (rng() % 2 == 0) {
      edits.push_delete(1);
    } else {
      const auto c = static_cast<Counter>(20'000'000 + i * 10);
      edits.push_insert(RichtextRawValue{
          RichtextStateChunk{TextChunk(xy, IdFull{2, static_cast<Lamport>(c), c})}});
      edits.push_retain(1);
    }
  }
  const InternalDiff diff(std::move(edits));
  for (auto _ : state) {
    state.PauseTiming();
    RichtextContainerState text(idx, config.text_style_config, loader);
    text.rope();
    InternalDiff copy = diff;
    state.ResumeTiming();
    benchmark::DoNotOptimize(text.apply_diff(std::move(copy), ctx));
    state.PauseTiming();
    text = RichtextContainerState(idx, config.text_style_config);  // not timed: the release
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BulkRebuild)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quom

int main(int argc, char** argv) {
  return quom::bench::run_trace_benchmarks(argc, argv, &quom::g_trace, &quom::g_failed);
}
