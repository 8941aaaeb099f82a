// Shallow snapshots of a replayed editing session: the document holds one text into which every
// trace transaction was typed as one commit (through apply_local_op, as the text handle does).
// Measured: the shallow snapshot's sections, started at the latest version and halfway through
// the history, by each way to the shallow-root state: the temporary document that replays the
// left-out history, the checkout of the document and back, and the reuse of a shallow document's
// own root store (on the document loaded from the first shallow snapshot at that start).
//
//   shallow_snapshot_bench /path/to/trace.json.gz --benchmark_counters_tabular=true
//
// Counters: bytes (the blob), oplog_bytes, state_bytes (0 for "E") and root_bytes (the sections),
// ops_after (the ops the history section holds). The program fails when the replay misses the
// trace's end (a trace of concurrent edits), when a way is not the one forced, or when a snapshot
// loads to another text than the trace's end.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "base/panic.h"
#include "bench/common/edit_trace.h"
#include "bench/common/trace_bench_main.h"
#include "bench/common/trace_ops.h"
#include "quom-internal/encoding/blob_header.h"
#include "quom-internal/encoding/fast_snapshot.h"
#include "quom-internal/encoding/shallow_snapshot.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/handler/value_or_handler.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/txn/transaction.h"

namespace quom {
namespace {

using shallow_snapshot::Way;
using shallow_snapshot::WayChoice;

const bench::EditTrace* g_trace = nullptr;
bool g_failed = false;

struct Replayed {
  QuomDoc doc;
  Frontiers halfway;
};

const Replayed& replayed() {
  static const Replayed* r = [] {
    auto* out = new Replayed();
    const ContainerIdx text = out->doc.try_get_text("text")->attached()->idx;
    const size_t half = g_trace->txns.size() / 2;
    for (size_t i = 0; i < g_trace->txns.size(); ++i) {
      Transaction txn = Transaction::new_with_origin(out->doc.inner(), "").value();
      for (const bench::TracePatch& edit : g_trace->txns[i].patches)
        bench::apply_trace_edit(txn, text, edit, out->doc);
      if (!txn._commit().ok()) QUOM_PANIC("a benchmark commit failed");
      if (i + 1 == half) out->halfway = out->doc.inner()->oplog->lock()->dag().frontiers();
    }
    return out;
  }();
  return *r;
}

Frontiers start_of(int point) {
  const QuomDoc& doc = replayed().doc;
  return point == 0 ? doc.inner()->oplog->lock()->dag().frontiers() : replayed().halfway;
}

Result<shallow_snapshot::ShallowExport, QuomEncodeError> export_way(const QuomDoc& doc,
                                                                    const Frontiers& start,
                                                                    WayChoice choice) {
  auto [pending, slot] = doc.commit_internal(CommitOptions{}, true);
  return shallow_snapshot::export_shallow_snapshot_inner(doc, start, false, choice);
}

Bytes blob_of(const fast_snapshot::Snapshot& s) {
  return encode_with_capacity(BlobMode::kFastSnapshot, kBlobHeaderSize,
                              [&](Bytes& out) -> Result<void, QuomEncodeError> {
                                fast_snapshot::_encode_snapshot(s, out);
                                return {};
                              })
      .value();
}

// The document loaded from the shallow snapshot at the point: the reuse way's subject.
const QuomDoc& shallow_doc(int point) {
  static std::unique_ptr<QuomDoc> docs[2];
  if (!docs[point]) {
    docs[point] = std::make_unique<QuomDoc>();
    const Bytes blob = replayed().doc.export_(ExportMode::ShallowSnapshot{start_of(point)}).value();
    if (!docs[point]->import_with_history_mode(blob, InternalString(), false).ok()) {
      QUOM_PANIC("the benchmark's shallow snapshot did not load");
    }
  }
  return *docs[point];
}

bool ends_with_trace(const Bytes& blob) {
  QuomDoc doc;
  if (!doc.import_with_history_mode(blob, InternalString(), false).ok()) return false;
  const QuomValue text = doc.try_get_text("text")->attached()->get_value();
  const auto* s = text.get_if<QuomStringValue>();
  return s != nullptr && s->get() == g_trace->end;
}

// Arguments: the start (0 latest, 1 halfway) and the way (0 temporary document, 1 checkout,
// 2 reuse).
void BM_ShallowSnapshot(benchmark::State& state) {
  if (!g_trace->start.empty()) {
    state.SkipWithError("traces that start with content are not supported");
    g_failed = true;
    return;
  }
  // A trace of concurrent edits replayed in one line does not reach its end (and types at
  // positions its text does not have yet).
  static const bool reaches_end = [] {
    const QuomValue text = replayed().doc.try_get_text("text")->attached()->get_value();
    const auto* s = text.get_if<QuomStringValue>();
    return s != nullptr && s->get() == g_trace->end;
  }();
  if (!reaches_end) {
    state.SkipWithError("the replay misses the trace's end");
    g_failed = true;
    return;
  }
  const int point = static_cast<int>(state.range(0));
  const int way = static_cast<int>(state.range(1));
  const WayChoice choice = way == 0   ? WayChoice::kTemporaryDocument
                           : way == 1 ? WayChoice::kCheckout
                                      : WayChoice::kReuse;
  const Way want = way == 0 ? Way::kTemporaryDocument : way == 1 ? Way::kCheckout : Way::kReuse;
  const QuomDoc& doc = way == 2 ? shallow_doc(point) : replayed().doc;
  const Frontiers start = start_of(point);
  std::optional<fast_snapshot::Snapshot> last;
  for (auto _ : state) {
    Result<shallow_snapshot::ShallowExport, QuomEncodeError> e = export_way(doc, start, choice);
    if (!e.ok()) QUOM_PANIC("the benchmark export failed: " + to_string(e.error()));
    if (e->way != want) {
      state.SkipWithError("the export took another way than the forced one");
      g_failed = true;
      return;
    }
    last = std::move(e->snapshot);
    benchmark::DoNotOptimize(last);
  }
  const Bytes blob = blob_of(*last);
  if (!ends_with_trace(blob)) {
    state.SkipWithError("the shallow snapshot loads to another text than the trace's end");
    g_failed = true;
  }
  state.counters["bytes"] = static_cast<double>(blob.size());
  state.counters["oplog_bytes"] = static_cast<double>(last->oplog_bytes.size());
  state.counters["state_bytes"] =
      static_cast<double>(last->state_bytes ? last->state_bytes->size() : 0);
  state.counters["root_bytes"] = static_cast<double>(last->shallow_root_state_bytes.size());
  const VersionVector& vv = replayed().doc.inner()->oplog->lock()->dag().vv();
  Result<std::optional<VersionVector>, QuomError> start_vv =
      replayed().doc.inner()->oplog->lock()->dag().try_frontiers_to_vv(start);
  double after = 0;
  for (const auto& [peer, counter] : vv) {
    after += counter - (*start_vv).value().get(peer) + 1;
  }
  state.counters["ops_after"] = after;
}
BENCHMARK(BM_ShallowSnapshot)
    ->ArgNames({"halfway", "way"})
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quom

int main(int argc, char** argv) {
  return quom::bench::run_trace_benchmarks(argc, argv, &quom::g_trace, &quom::g_failed);
}
