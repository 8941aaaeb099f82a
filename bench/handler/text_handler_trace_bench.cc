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
//
// The blobs of the replayed document (commit per trace txn) and their import, as editors and the
// host exchange them: BM_ExportSnapshot (counter bytes), BM_ImportSnapshot
// (import_with_history_mode into a new document, the direct load, and the text read back once),
// BM_ExportUpdates (from the empty version) and BM_ImportUpdates (into a new document, the text
// read back once). Without the trace: BM_ImportMapSets, 10,000 received changes of one map set
// each, into a new document (arg 0) and into one that already holds the map (arg 1, so the diff
// runs from the version before), each under its import checkpoint.

#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "base/panic.h"
#include "bench/common/edit_trace.h"
#include "bench/common/run_timer.h"
#include "bench/common/trace_bench_main.h"
#include "quom-internal/encoding/apply_decoded_changes.h"
#include "quom-internal/encoding/blob_header.h"
#include "quom-internal/encoding/fast_updates.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/oplog/oplog.h"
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

// The replayed document of BM_HandlerReplay, built once.
const QuomDoc& replayed() {
  static const QuomDoc* doc = [] {
    using richtext::PosType;
    auto* out = new QuomDoc();
    CommitOptions renew;
    renew.immediate_renew = true;
    const TextHandler text = *out->try_get_text("text");
    if (!g_trace->start.empty()) check(text.insert(0, g_trace->start, PosType::kUnicode));
    for (const bench::TraceTxn& txn : g_trace->txns) {
      for (const bench::TracePatch& e : txn.patches) {
        if (e.del > 0) check(text.delete_(e.pos, e.del, PosType::kUnicode));
        if (!e.insert.empty()) check(text.insert(e.pos, e.insert, PosType::kUnicode));
      }
      out->commit_internal(renew, false);
    }
    return out;
  }();
  return *doc;
}

Bytes export_or_stop(const QuomDoc& doc, const ExportMode& mode) {
  Result<Bytes, QuomEncodeError> out = doc.export_(mode);
  if (!out.ok()) QUOM_PANIC("the benchmark export failed: " + to_string(out.error()));
  return std::move(out).value();
}

// kSnapshot: ExportMode::Snapshot; otherwise Updates from the empty version.
template <bool kSnapshot>
void BM_Export(benchmark::State& state) {
  const QuomDoc& doc = replayed();
  const ExportMode mode =
      kSnapshot ? ExportMode(ExportMode::Snapshot{}) : ExportMode(ExportMode::Updates{});
  bench::FirstIteration first;
  size_t bytes = 0;
  for (auto _ : state) {
    first.start();
    Bytes out = export_or_stop(doc, mode);
    first.stop();
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  first.report(state);
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Export<true>)->Name("BM_ExportSnapshot")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Export<false>)->Name("BM_ExportUpdates")->Unit(benchmark::kMillisecond);

// The blob imported into a new document and the text read back once.
template <bool kSnapshot>
void BM_Import(benchmark::State& state) {
  static const Bytes* blob =
      new Bytes(export_or_stop(replayed(), kSnapshot ? ExportMode(ExportMode::Snapshot{})
                                                     : ExportMode(ExportMode::Updates{})));
  bench::FirstIteration first;
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<QuomDoc> doc(std::in_place);
    state.ResumeTiming();
    first.start();
    Result<ImportStatus, QuomError> status =
        doc->import_with_history_mode(*blob, InternalString(), false);
    if (!status.ok()) QUOM_PANIC("the benchmark import failed: " + to_string(status.error()));
    const std::string text = doc->try_get_text("text")->to_string();
    first.stop();
    state.PauseTiming();
    if (text != g_trace->end) {
      state.SkipWithError("the imported text differs from the trace's end content");
      g_failed = true;
    }
    doc.reset();
    state.ResumeTiming();
  }
  first.report(state);
  state.counters["bytes"] = static_cast<double>(blob->size());
}
BENCHMARK(BM_Import<true>)->Name("BM_ImportSnapshot")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Import<false>)->Name("BM_ImportUpdates")->Unit(benchmark::kMillisecond);

constexpr int kMapSets = 10000;

// One peer's 10,000 changes, each one set of a key of the root map "m", with timestamps one
// second apart and merge interval 0 so that neither the store nor the export joins them.
const Bytes& map_sets_blob() {
  static const Bytes* blob = [] {
    QuomDoc forge;
    forge.config().merge_interval->store(0);
    const ContainerIdx m =
        forge.inner()->arena.register_container(ContainerID::new_root("m", ContainerType::Map));
    constexpr PeerID kPeer = 77;
    {
      auto oplog = forge.inner()->oplog->lock();
      for (int i = 0; i < kMapSets; ++i) {
        Change c;
        c.id = ID{kPeer, i};
        c.lamport = static_cast<Lamport>(i);
        c.timestamp = i;
        if (i > 0) c.deps = Frontiers(std::vector<ID>{ID{kPeer, i - 1}});
        c.ops.push(Op{i, m,
                      MapSet{InternalString("k" + std::to_string(i % 256)),
                             QuomValue(static_cast<int64_t>(i))}});
        oplog->insert_new_change(std::move(c), /*from_txn=*/false);
      }
    }
    auto* out = new Bytes(export_or_stop(forge, ExportMode::Updates{}));
    // The blob must carry the changes one by one, as a sender that commits each set does.
    OpLog fresh{SharedArena(), Configure()};
    Result<std::vector<Change>, QuomError> decoded =
        decode_oplog_changes(fresh, parse_blob_header(*out).value(), false);
    if (!decoded.ok() || decoded->size() != kMapSets) {
      QUOM_PANIC("the map-set blob does not hold one change per set");
    }
    return out;
  }();
  return *blob;
}

void BM_ImportMapSets(benchmark::State& state) {
  const Bytes& blob = map_sets_blob();
  const bool holds_map = state.range(0) == 1;
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<QuomDoc> doc(std::in_place);
    if (holds_map) check(doc->try_get_map("m")->insert("own", QuomValue(true)));
    doc->commit_internal(CommitOptions{}, false);
    state.ResumeTiming();
    Result<ImportStatus, QuomError> status =
        doc->import_with_history_mode(blob, InternalString(), false);
    state.PauseTiming();
    if (!status.ok()) QUOM_PANIC("the benchmark import failed: " + to_string(status.error()));
    if (doc->oplog_vv().get(77) != kMapSets) QUOM_PANIC("the benchmark import lost changes");
    doc.reset();
    state.ResumeTiming();
  }
  state.counters["bytes"] = static_cast<double>(blob.size());
  state.counters["changes_per_s"] =
      benchmark::Counter(kMapSets, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ImportMapSets)->ArgName("holds_map")->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quom

int main(int argc, char** argv) {
  return quom::bench::run_trace_benchmarks(argc, argv, &quom::g_trace, &quom::g_failed);
}
