// A concurrent trace replayed between one document per author by exchanging one updates blob per
// trace txn, as live editors do: before an author makes a txn, their document imports the blob
// of every txn in the txn's past it lacks, one import per blob, in trace order; then it applies
// the patches and commits, and the new change is exported as that txn's blob. At the end each
// document imports what it still lacks and must hold the trace's end content, or the program
// fails. Counters: imports, import_ms (all imports) and import_us (per import), then the same
// per import for those that extend the document's heads (linear_us, a single head after) and the
// concurrent rest (concurrent_us, with its share concurrent); the edits, commits and exports make
// up the rest of the total.
//
//   concurrent_bench /path/to/friendsforever-concurrent.json.gz --benchmark_counters_tabular=true

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/panic.h"
#include "bench/common/doc_replay.h"
#include "bench/common/edit_trace.h"
#include "bench/common/trace_bench_main.h"
#include "quom-internal/diff_calc/diff_calculator.h"
#include "quom-internal/encoding/apply_decoded_changes.h"
#include "quom-internal/encoding/blob_header.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/quom/doc_inner.h"
#include "quom-internal/quom/peer_id.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/txn/transaction.h"

namespace quom {
namespace {

const bench::EditTrace* g_trace = nullptr;
bool g_failed = false;

struct Author {
  std::optional<QuomDoc> doc;
  std::optional<TextHandler> text;
  std::vector<bool> holds;  // per txn: its change is in this document
};

// The txns in the past of `roots` (and the roots) that `author` lacks, in trace order. The held
// txns are closed under their past, so the walk stops at them.
std::vector<size_t> missing(const Author& author, const std::vector<size_t>& roots) {
  std::vector<size_t> out;
  std::vector<size_t> stack(roots.begin(), roots.end());
  std::vector<bool> seen(author.holds.size());
  while (!stack.empty()) {
    const size_t t = stack.back();
    stack.pop_back();
    if (author.holds[t] || seen[t]) continue;
    seen[t] = true;
    out.push_back(t);
    for (const size_t p : g_trace->txns[t].parents) stack.push_back(p);
  }
  std::sort(out.begin(), out.end());
  return out;
}

void BM_Concurrent(benchmark::State& state) {
  using richtext::PosType;
  const bench::EditTrace& trace = *g_trace;
  if (!trace.start.empty()) {
    state.SkipWithError("the trace must start empty");
    g_failed = true;
    return;
  }
  CommitOptions renew;
  renew.immediate_renew = true;
  double import_ms = 0;
  size_t imports = 0;
  double concurrent_ms = 0;
  size_t concurrent = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Author> authors(trace.agents);
    for (Author& a : authors) {
      a.doc.emplace();
      a.text = a.doc->try_get_text("text");
      a.holds.assign(trace.txns.size(), false);
    }
    std::vector<Bytes> blobs(trace.txns.size());
    state.ResumeTiming();
    const auto import_all = [&](Author& a, const std::vector<size_t>& txns) {
      for (const size_t t : txns) {
        a.holds[t] = true;
        if (blobs[t].empty()) continue;
        const auto t0 = std::chrono::steady_clock::now();
        Result<ImportStatus, QuomError> status =
            a.doc->import_with_history_mode(blobs[t], InternalString(), false);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count();
        import_ms += ms;
        ++imports;
        if (!status.ok()) QUOM_PANIC("the benchmark import failed: " + to_string(status.error()));
        if (a.doc->inner()->oplog->lock()->dag().frontiers().size() > 1) {
          concurrent_ms += ms;
          ++concurrent;
        }
      }
    };
    for (size_t i = 0; i < trace.txns.size(); ++i) {
      const bench::TraceTxn& txn = trace.txns[i];
      Author& a = authors[txn.agent];
      import_all(a, missing(a, txn.parents));
      const VersionVector before = a.doc->oplog_vv();
      for (const bench::TracePatch& e : txn.patches) {
        if (e.del > 0) bench::check_edit(a.text->delete_(e.pos, e.del, PosType::kUnicode));
        if (!e.insert.empty())
          bench::check_edit(a.text->insert(e.pos, e.insert, PosType::kUnicode));
      }
      a.doc->commit_internal(renew, false);
      a.holds[i] = true;
      if (!txn.patches.empty()) {
        Result<Bytes, QuomEncodeError> blob = a.doc->export_(ExportMode::Updates{before});
        if (!blob.ok()) QUOM_PANIC("the benchmark export failed: " + to_string(blob.error()));
        blobs[i] = std::move(blob).value();
      }
    }
    std::vector<size_t> all(trace.txns.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    for (Author& a : authors) import_all(a, missing(a, all));
    state.PauseTiming();
    for (Author& a : authors) {
      if (a.text->to_string() != trace.end) {
        state.SkipWithError("a replica's text differs from the trace's end content");
        g_failed = true;
        return;
      }
    }
    authors.clear();
    state.ResumeTiming();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["imports"] = static_cast<double>(imports) / n;
  state.counters["import_ms"] = import_ms / n;
  const auto per_import = [](double ms, size_t count) {
    return count == 0 ? 0 : 1000 * ms / static_cast<double>(count);
  };
  state.counters["import_us"] = per_import(import_ms, imports);
  state.counters["linear_us"] = per_import(import_ms - concurrent_ms, imports - concurrent);
  state.counters["concurrent_us"] = per_import(concurrent_ms, concurrent);
  state.counters["concurrent"] =
      imports == 0 ? 0 : static_cast<double>(concurrent) / static_cast<double>(imports);
}
// The imports with the text trackers one import hands the next, and with a fresh replay each.
void BM_ConcurrentKept(benchmark::State& state) {
  set_kept_text_trackers_for_test(true);
  BM_Concurrent(state);
}
void BM_ConcurrentFresh(benchmark::State& state) {
  set_kept_text_trackers_for_test(false);
  BM_Concurrent(state);
  set_kept_text_trackers_for_test(true);
}
BENCHMARK(BM_ConcurrentKept)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ConcurrentFresh)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace quom

int main(int argc, char** argv) {
  quom::set_peer_id_source_for_test([n = quom::PeerID(0)]() mutable { return ++n; });
  return quom::bench::run_trace_benchmarks(argc, argv, &quom::g_trace, &quom::g_failed);
}
