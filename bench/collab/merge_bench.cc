// Two replicas diverged over a whole trace and merged: document A replays the trace, document B
// replays it concurrently with every character c moved to U+0080 + c (same positions), each
// committing per trace txn. BM_Merge then imports A's updates into B (import_ms) and B's into A
// (import_back_ms), and reads the merged text once (first_read_ms); blob_bytes is A's blob.
// The merged texts must be equal, hold both replicas' characters, and keep A's characters in
// A's end order, or the program fails.
//
//   merge_bench /path/to/sveltecomponent.json.gz --benchmark_counters_tabular=true

#include <chrono>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "base/panic.h"
#include "bench/common/doc_replay.h"
#include "bench/common/edit_trace.h"
#include "bench/common/trace_bench_main.h"
#include "quom-internal/encoding/apply_decoded_changes.h"
#include "quom-internal/encoding/blob_header.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/quom/peer_id.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/txn/transaction.h"

namespace quom {
namespace {

const bench::EditTrace* g_trace = nullptr;
bool g_failed = false;

Bytes updates_of(const QuomDoc& doc) {
  Result<Bytes, QuomEncodeError> out = doc.export_(ExportMode::Updates{});
  if (!out.ok()) QUOM_PANIC("the benchmark export failed: " + to_string(out.error()));
  return std::move(out).value();
}

void import_or_stop(const QuomDoc& doc, const Bytes& blob) {
  Result<ImportStatus, QuomError> status =
      doc.import_with_history_mode(blob, InternalString(), false);
  if (!status.ok()) QUOM_PANIC("the benchmark import failed: " + to_string(status.error()));
}

// Empty when the merged text is right, else why not.
std::string merge_fault(const std::string& merged, const std::string& other) {
  if (merged != other) return "the two merged texts differ";
  const std::u32string cps = bench::code_points(merged);
  const std::u32string end = bench::code_points(g_trace->end);
  if (cps.size() != 2 * end.size()) return "the merged text lost or gained characters";
  // A's characters below U+0080 keep their order: every one of B's is at least U+0080.
  std::u32string low;
  for (const char32_t c : cps) {
    if (c < 0x80) low.push_back(c);
  }
  std::u32string end_low;
  for (const char32_t c : end) {
    if (c < 0x80) end_low.push_back(c);
  }
  if (low != end_low) return "the merged text reorders a replica's characters";
  return {};
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void BM_Merge(benchmark::State& state) {
  if (g_trace->agents > 1) {
    state.SkipWithError("a concurrent trace cannot be replayed in one sequence");
    g_failed = true;
    return;
  }
  double import_ms = 0;
  double back_ms = 0;
  double read_ms = 0;
  size_t blob_bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<QuomDoc> a(std::in_place);
    std::optional<QuomDoc> b(std::in_place);
    bench::replay_with_commits(*a, *g_trace);
    bench::replay_with_commits(*b, *g_trace, bench::moved_past_ascii);
    const Bytes from_a = updates_of(*a);
    const Bytes from_b = updates_of(*b);
    blob_bytes = from_a.size();
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    import_or_stop(*b, from_a);
    import_ms += ms_since(t0);
    t0 = std::chrono::steady_clock::now();
    import_or_stop(*a, from_b);
    back_ms += ms_since(t0);
    t0 = std::chrono::steady_clock::now();
    const std::string merged = b->try_get_text("text")->to_string();
    read_ms += ms_since(t0);
    state.PauseTiming();
    const std::string fault = merge_fault(merged, a->try_get_text("text")->to_string());
    if (!fault.empty()) {
      state.SkipWithError(fault.c_str());
      g_failed = true;
      return;
    }
    a.reset();
    b.reset();
    state.ResumeTiming();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["import_ms"] = import_ms / n;
  state.counters["import_back_ms"] = back_ms / n;
  state.counters["first_read_ms"] = read_ms / n;
  state.counters["blob_bytes"] = static_cast<double>(blob_bytes);
}
BENCHMARK(BM_Merge)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace quom

int main(int argc, char** argv) {
  quom::set_peer_id_source_for_test([n = quom::PeerID(0)]() mutable { return ++n; });
  return quom::bench::run_trace_benchmarks(argc, argv, &quom::g_trace, &quom::g_failed);
}
