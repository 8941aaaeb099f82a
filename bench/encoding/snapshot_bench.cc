// Snapshot blobs of a replayed editing session: the document holds one text into which every
// trace transaction was typed as one commit (through apply_local_op, as the text handle does).
// Measured: export_(Snapshot), and the blob loaded into a fresh document with decode_snapshot,
// whole and in its parts (the op-log section into an op log, its block headers, the state section
// into a container store with the entry check).
//
//   snapshot_bench /path/to/trace.json.gz --benchmark_counters_tabular=true
//
// Counters: bytes, oplog_bytes and state_bytes (the blob and its sections), blocks_raw and
// entries_raw (the sections' values before the tables compress them), typed_text and end_text (the
// bytes the trace types in all, and its end text); first_ms and first_cpu_ms (the cold first
// iteration). The program fails when the loaded text differs from the
// trace's end.
#include <cstddef>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "base/panic.h"
#include "bench/common/edit_trace.h"
#include "bench/common/run_timer.h"
#include "bench/common/trace_bench_main.h"
#include "bench/common/trace_ops.h"
#include "quom-internal/encoding/blob_header.h"
#include "quom-internal/encoding/fast_snapshot.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/handler/value_or_handler.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/state/container_store/inner_store.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/txn/transaction.h"
#include "quom-internal/utils/kv_wrapper.h"

namespace quom {
namespace {

const bench::EditTrace* g_trace = nullptr;
bool g_failed = false;

const QuomDoc& replayed() {
  static const QuomDoc* doc = [] {
    auto* out = new QuomDoc();
    const ContainerIdx text = out->try_get_text("text")->attached()->idx;
    for (const bench::TraceTxn& t : g_trace->txns) {
      Transaction txn = Transaction::new_with_origin(out->inner(), "").value();
      for (const bench::TracePatch& edit : t.patches)
        bench::apply_trace_edit(txn, text, edit, *out);
      if (!txn._commit().ok()) QUOM_PANIC("a benchmark commit failed");
    }
    return out;
  }();
  return *doc;
}

bool supported(benchmark::State& state) {
  if (g_trace->start.empty()) return true;
  state.SkipWithError("traces that start with content are not supported");
  g_failed = true;
  return false;
}

const Bytes& blob() {
  static const Bytes* b = new Bytes(replayed().export_(ExportMode::Snapshot{}).value());
  return *b;
}

// The summed value sizes of a section's table, over keys of `key_size` bytes (0: every key).
size_t raw_value_bytes(const kv::SharedBytes& table, size_t key_size) {
  KvWrapper kv = KvWrapper::new_mem();
  if (!kv.import(table).ok()) QUOM_PANIC("a section of the benchmark blob is no table");
  size_t n = 0;
  for (const kv::KvEntry& e : kv.scan_all_entries()) {
    if (key_size == 0 || e.key.size() == key_size) n += e.value.size();
  }
  return n;
}

void BM_ExportSnapshot(benchmark::State& state) {
  if (!supported(state)) return;
  const QuomDoc& doc = replayed();
  bench::FirstIteration first;
  size_t bytes = 0;
  for (auto _ : state) {
    first.start();
    Result<Bytes, QuomEncodeError> out = doc.export_(ExportMode::Snapshot{});
    first.stop();
    if (!out.ok()) QUOM_PANIC("the benchmark export failed: " + to_string(out.error()));
    bytes = out->size();
    benchmark::DoNotOptimize(out);
  }
  first.report(state);
  const fast_snapshot::Snapshot s =
      fast_snapshot::parse_snapshot_body(BytesView(blob()).subspan(kBlobHeaderSize)).value();
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["oplog_bytes"] = static_cast<double>(s.oplog_bytes.size());
  state.counters["state_bytes"] = static_cast<double>(s.state_bytes ? s.state_bytes->size() : 0);
  // What the sections hold before the tables' block compression: the stored change blocks, the
  // stored container entries, and the texts the trace typed in all and leaves at its end.
  state.counters["blocks_raw"] = static_cast<double>(raw_value_bytes(s.oplog_bytes, 12));
  state.counters["entries_raw"] = static_cast<double>(raw_value_bytes(*s.state_bytes, 0));
  size_t typed = 0;
  for (const bench::TraceTxn& t : g_trace->txns) {
    for (const bench::TracePatch& p : t.patches) typed += p.insert.size();
  }
  state.counters["typed_text"] = static_cast<double>(typed);
  state.counters["end_text"] = static_cast<double>(g_trace->end.size());
}
BENCHMARK(BM_ExportSnapshot)->Unit(benchmark::kMillisecond);

// The whole load: header check, body read, op log and state, into a new document.
void BM_LoadSnapshot(benchmark::State& state) {
  if (!supported(state)) return;
  const Bytes& b = blob();
  bench::FirstIteration first;
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<QuomDoc> doc(std::in_place);
    state.ResumeTiming();
    first.start();
    const ParsedBlob parsed = parse_blob_header(b).value();
    Result<ImportStatus, QuomError> status =
        decode_snapshot(*doc, parsed.mode, parsed.body, InternalString());
    first.stop();
    if (!status.ok()) QUOM_PANIC("the benchmark load failed: " + to_string(status.error()));
    state.PauseTiming();
    const QuomValue text = doc->try_get_text("text")->attached()->get_value();
    const auto* s = text.get_if<QuomStringValue>();
    if (s == nullptr || s->get() != g_trace->end) {
      state.SkipWithError("the loaded text differs from the trace's end");
      g_failed = true;
    }
    doc.reset();
    state.ResumeTiming();
  }
  first.report(state);
  state.counters["bytes"] = static_cast<double>(b.size());
}
BENCHMARK(BM_LoadSnapshot)->Unit(benchmark::kMillisecond);

// The load's parts: 0 the op-log section into an empty op log (its table, versions and history
// check), 1 the same and every block brought in with its header, 2 the state section into an
// empty container store (the check of every entry included).
void BM_LoadSnapshotParts(benchmark::State& state) {
  if (!supported(state)) return;
  const fast_snapshot::Snapshot s =
      fast_snapshot::parse_snapshot_body(BytesView(blob()).subspan(kBlobHeaderSize)).value();
  const int part = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    SharedArena arena;
    std::optional<OpLog> oplog(std::in_place, arena, Configure());
    std::optional<InnerStore> store(std::in_place, arena, Configure());
    state.ResumeTiming();
    if (part < 2) {
      if (!oplog->decode_change_store(s.oplog_bytes.view()).ok()) QUOM_PANIC("op log refused");
      if (part == 1 && !oplog->change_store()
                            .load_blocks_in_range(IdBound::unbounded(), IdBound::unbounded(), true)
                            .ok()) {
        QUOM_PANIC("a block header was refused");
      }
    } else if (!store->decode(*s.state_bytes).ok()) {
      QUOM_PANIC("state refused");
    }
    state.PauseTiming();
    oplog.reset();
    store.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_LoadSnapshotParts)->ArgName("part")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quom

int main(int argc, char** argv) {
  return quom::bench::run_trace_benchmarks(argc, argv, &quom::g_trace, &quom::g_failed);
}
