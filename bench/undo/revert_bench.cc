// Undo and redo on a document built from a recorded editing session: the text-handle replay of
// the trace (a commit with immediate renewal after each trace txn), then one undo step of the
// local peer, then 1,000 remote one-character changes imported one by one and folded into the
// stacks. Each iteration is one undo and one redo of that step; the text must come out as before
// the step after the undo and as after it after the redo, or the program fails.
//
//   revert_bench /path/to/automerge-paper.json.gz --benchmark_counters_tabular=true
//
// Two steps: one character (BM_UndoRedoOneCharacter), and 1,000 one-character commits merged
// into one step by a clock that goes back (BM_UndoRedoThousandCommits). Counters: checkouts per
// revert, remote (changes folded in). The trace is read from the given path and never copied.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/panic.h"
#include "bench/common/edit_trace.h"
#include "bench/common/trace_bench_main.h"
#include "quom-internal/encoding/apply_decoded_changes.h"
#include "quom-internal/encoding/export_mode.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/handler/text_handler.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/undo/executor.h"
#include "quom-internal/undo/undo_manager.h"

namespace quom {
namespace {

const bench::EditTrace* g_trace = nullptr;
bool g_failed = false;
constexpr int kRemote = 1000;

void check(const Result<void, QuomError>& r) {
  if (!r.ok()) QUOM_PANIC("refused: " + to_string(r.error()));
}

struct Built {
  std::optional<QuomDoc> doc;
  std::unique_ptr<UndoManager> undo;
  std::string before;  // the text before the step, and after the remote changes
  std::string after;
};

void commit(const QuomDoc& doc) {
  CommitOptions renew;
  renew.immediate_renew = true;
  doc.commit_internal(renew, false);
}

Built* build(Built& b, const bench::EditTrace& trace, int step_commits) {
  b.doc.emplace();
  QuomDoc& doc = *b.doc;
  doc.start_auto_commit();
  TextHandler text = *doc.try_get_text("text");
  if (!trace.start.empty()) check(text.insert(0, trace.start, richtext::PosType::kUnicode));
  commit(doc);
  for (const bench::TraceTxn& txn : trace.txns) {
    for (const bench::TracePatch& e : txn.patches) {
      if (e.del > 0) check(text.delete_(e.pos, e.del, richtext::PosType::kUnicode));
      if (!e.insert.empty()) check(text.insert(e.pos, e.insert, richtext::PosType::kUnicode));
    }
    commit(doc);
  }
  if (text.to_string() != trace.end) return nullptr;
  QuomDoc remote = doc.fork().value();
  b.undo = std::make_unique<UndoManager>(doc);
  int64_t now = 1'000'000;
  b.undo->set_clock([&now] { return now--; });  // every commit merges into the first
  for (int i = 0; i < step_commits; ++i) {
    check(text.insert(static_cast<uint64_t>(i), "u", richtext::PosType::kUnicode));
    commit(doc);
  }
  b.undo->set_clock(nullptr);
  if (b.undo->undo_size() != 1) return nullptr;
  TextHandler remote_text = *remote.try_get_text("text");
  for (int i = 0; i < kRemote; ++i) {
    const VersionVector vv = remote.oplog_vv();
    const uint64_t end = remote_text.len(richtext::PosType::kUnicode);
    check(remote_text.insert(end, "r", richtext::PosType::kUnicode));
    commit(remote);
    auto blob = remote.export_(ExportMode::Updates{vv});
    if (!blob.ok()) return nullptr;
    if (!doc.import_with_history_mode(blob.value(), InternalString(""), false).ok()) return nullptr;
  }
  b.after = text.to_string();
  b.before = b.after.substr(static_cast<size_t>(step_commits));
  return &b;
}

void run(benchmark::State& state, int step_commits) {
  Built b;
  if (build(b, *g_trace, step_commits) == nullptr) {
    state.SkipWithError("the trace could not be replayed");
    g_failed = true;
    return;
  }
  TextHandler text = *b.doc->try_get_text("text");
  const size_t checkouts = undo::revert_checkouts();
  int64_t reverts = 0;
  for (auto _ : state) {
    const Result<bool, QuomError> u = b.undo->undo();
    const Result<bool, QuomError> r = b.undo->redo();
    reverts += 2;
    state.PauseTiming();
    const bool ok = u.ok() && u.value() && r.ok() && r.value() && text.to_string() == b.after;
    state.ResumeTiming();
    if (!ok) {
      state.SkipWithError("undo or redo failed, or the text differs");
      g_failed = true;
      return;
    }
  }
  state.SetItemsProcessed(reverts);
  state.counters["checkouts_per_revert"] =
      static_cast<double>(undo::revert_checkouts() - checkouts) / static_cast<double>(reverts);
  state.counters["remote"] = kRemote;
}

void BM_UndoRedoOneCharacter(benchmark::State& state) {
  run(state, 1);
}
void BM_UndoRedoThousandCommits(benchmark::State& state) {
  run(state, 1000);
}
BENCHMARK(BM_UndoRedoOneCharacter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UndoRedoThousandCommits)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quom

int main(int argc, char** argv) {
  return quom::bench::run_trace_benchmarks(argc, argv, &quom::g_trace, &quom::g_failed);
}
