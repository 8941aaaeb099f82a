// Update blobs of a replayed editing session: the document holds one text into which every trace
// transaction was typed as one commit (through apply_local_op, as the text handle does). Measured:
// export_(Updates) from the empty version and from the version a hundred commits before the end,
// and each blob read into a fresh op log with decode_oplog; and the history as a mode-3 body's
// op-log section, read as updates.
//
//   fast_updates_bench /path/to/trace.json.gz --benchmark_counters_tabular=true
//
// Counters: bytes (the blob's size) and changes (those the reader returns).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/byte_writer.h"
#include "base/panic.h"
#include "bench/common/edit_trace.h"
#include "bench/common/trace_bench_main.h"
#include "bench/common/trace_ops.h"
#include "quom-internal/encoding/blob_header.h"
#include "quom-internal/encoding/fast_updates.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/handler/value_or_handler.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/txn/transaction.h"

namespace quom {
namespace {

const bench::EditTrace* g_trace = nullptr;
bool g_failed = false;

struct Replayed {
  QuomDoc doc;
  std::vector<VersionVector> versions;  // after every commit
};

const Replayed& replayed() {
  static const Replayed* r = [] {
    auto* out = new Replayed();
    const ContainerIdx text = out->doc.try_get_text("text")->attached()->idx;
    for (const bench::TraceTxn& t : g_trace->txns) {
      Transaction txn = Transaction::new_with_origin(out->doc.inner(), "").value();
      for (const bench::TracePatch& edit : t.patches) {
        bench::apply_trace_edit(txn, text, edit, out->doc);
      }
      if (!txn._commit().ok()) QUOM_PANIC("a benchmark commit failed");
      out->versions.push_back(out->doc.oplog_vv());
    }
    return out;
  }();
  return *r;
}

VersionVector from_version(int back) {
  const Replayed& r = replayed();
  if (back == 0 || r.versions.size() <= static_cast<size_t>(back)) return VersionVector();
  return r.versions[r.versions.size() - 1 - static_cast<size_t>(back)];
}

void BM_ExportUpdates(benchmark::State& state) {
  if (!g_trace->start.empty()) {
    state.SkipWithError("traces that start with content are not supported");
    g_failed = true;
    return;
  }
  const Replayed& r = replayed();
  const VersionVector from = from_version(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    Result<Bytes, QuomEncodeError> blob = r.doc.export_(ExportMode::Updates{from});
    if (!blob.ok()) QUOM_PANIC("the benchmark export failed");
    bytes = blob->size();
    benchmark::DoNotOptimize(blob);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ExportUpdates)
    ->ArgName("commits_back")
    ->Arg(0)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond);

void BM_DecodeUpdatesIntoFreshOplog(benchmark::State& state) {
  if (!g_trace->start.empty()) {
    state.SkipWithError("traces that start with content are not supported");
    g_failed = true;
    return;
  }
  const Replayed& r = replayed();
  const VersionVector from = from_version(static_cast<int>(state.range(0)));
  const Bytes blob = r.doc.export_(ExportMode::Updates{from}).value();
  const ParsedBlob parsed = parse_blob_header(blob).value();
  size_t changes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<OpLog> oplog(std::in_place, SharedArena(), Configure());
    state.ResumeTiming();
    Result<ImportStatus, QuomError> status = decode_oplog(*oplog, parsed, false);
    // From a later version the changes wait for their deps: they are parked, not refused.
    if (!status.ok()) QUOM_PANIC("the benchmark decode failed: " + to_string(status.error()));
    state.PauseTiming();
    changes = 0;
    oplog->change_store().visit_all_changes([&](const Change&) { ++changes; });
    oplog.reset();
    state.ResumeTiming();
  }
  state.counters["bytes"] = static_cast<double>(blob.size());
  state.counters["stored_changes"] = static_cast<double>(changes);
}
BENCHMARK(BM_DecodeUpdatesIntoFreshOplog)
    ->ArgName("commits_back")
    ->Arg(0)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond);

// A mode-3 body whose op-log section is the document's whole history (no state, no shallow root),
// read as updates: into a fresh op log (every block decoded, re-expressed and applied), and into
// the document itself (every block byte-identical to a stored one, so none is decoded).
void BM_DecodeSnapshotSectionAsUpdates(benchmark::State& state) {
  if (!g_trace->start.empty()) {
    state.SkipWithError("traces that start with content are not supported");
    g_failed = true;
    return;
  }
  const Replayed& r = replayed();
  Bytes section;
  {
    auto oplog = r.doc.inner()->oplog->lock();
    section = oplog->change_store().encode_all(oplog->dag().vv(), oplog->dag().frontiers());
  }
  ByteWriter w;
  w.u32_le(static_cast<uint32_t>(section.size()));
  w.raw(section);
  w.u32_le(1);
  w.u8('E');
  w.u32_le(0);
  const Bytes body = w.take();
  const ParsedBlob parsed{BlobMode::kFastSnapshot, body};
  const bool into_source = state.range(0) == 1;
  size_t changes = 0;
  for (auto _ : state) {
    if (into_source) {
      auto oplog = r.doc.inner()->oplog->lock();
      Result<std::vector<Change>, QuomError> decoded = decode_oplog_changes(*oplog, parsed, false);
      if (!decoded.ok() || !decoded->empty()) QUOM_PANIC("the benchmark section was decoded");
      continue;
    }
    state.PauseTiming();
    std::optional<OpLog> oplog(std::in_place, SharedArena(), Configure());
    state.ResumeTiming();
    Result<ImportStatus, QuomError> status = decode_oplog(*oplog, parsed, false);
    if (!status.ok()) QUOM_PANIC("the benchmark decode failed: " + to_string(status.error()));
    state.PauseTiming();
    changes = 0;
    oplog->change_store().visit_all_changes([&](const Change&) { ++changes; });
    oplog.reset();
    state.ResumeTiming();
  }
  state.counters["bytes"] = static_cast<double>(body.size());
  state.counters["stored_changes"] = static_cast<double>(changes);
}
BENCHMARK(BM_DecodeSnapshotSectionAsUpdates)
    ->ArgName("into_source")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quom

int main(int argc, char** argv) {
  return quom::bench::run_trace_benchmarks(argc, argv, &quom::g_trace, &quom::g_failed);
}
