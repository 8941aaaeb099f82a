// A snapshot loaded in a fresh process: the trace is replayed once (commit per trace txn) and its
// snapshot written to a temporary file; each iteration starts this program again on that file,
// where it loads the snapshot into a new document (load_ms), reads the text (first_read_ms, which
// must equal the trace's end content) and inserts one character at the middle and commits
// (first_edit_ms). The iteration time is the three together, as the child measured them.
//
//   cold_load_bench /path/to/automerge-paper.json.gz --benchmark_counters_tabular=true

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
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
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/txn/transaction.h"

extern char** environ;

namespace quom {
namespace {

const bench::EditTrace* g_trace = nullptr;
bool g_failed = false;
std::string g_self;
std::string g_snapshot_path;

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The child: loads the snapshot at `path`, checks its text against the trace file `trace_path`
// and prints "load read edit" in milliseconds. Returns the exit status.
int child_main(const char* path, const char* trace_path) {
  std::ifstream in(path, std::ios::binary);
  const Bytes blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto t0 = std::chrono::steady_clock::now();
  QuomDoc doc;
  Result<ImportStatus, QuomError> status =
      doc.import_with_history_mode(blob, InternalString(), false);
  if (!status.ok()) {
    std::fprintf(stderr, "the snapshot load failed: %s\n", to_string(status.error()).c_str());
    return 1;
  }
  const double load = ms_since(t0);
  t0 = std::chrono::steady_clock::now();
  const TextHandler text = *doc.try_get_text("text");
  const std::string read = text.to_string();
  const double first_read = ms_since(t0);
  t0 = std::chrono::steady_clock::now();
  const size_t len = text.len(richtext::PosType::kUnicode);
  bench::check_edit(text.insert(len / 2, "x", richtext::PosType::kUnicode));
  doc.commit_internal(CommitOptions{}, false);
  const double first_edit = ms_since(t0);
  const std::optional<bench::EditTrace> trace = bench::read_edit_trace(trace_path);
  if (!trace || read != trace->end) {
    std::fprintf(stderr, "the loaded text differs from the trace's end content\n");
    return 1;
  }
  std::printf("%f %f %f\n", load, first_read, first_edit);
  return 0;
}

void write_snapshot() {
  QuomDoc doc;
  bench::replay_with_commits(doc, *g_trace);
  Result<Bytes, QuomEncodeError> out = doc.export_(ExportMode::Snapshot{});
  if (!out.ok()) QUOM_PANIC("the benchmark export failed: " + to_string(out.error()));
  char name[] = "/tmp/cold_load_bench.XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) QUOM_PANIC("cannot create the snapshot file");
  close(fd);
  std::ofstream(name, std::ios::binary)
      .write(reinterpret_cast<const char*>(out->data()), static_cast<std::streamsize>(out->size()));
  g_snapshot_path = name;
}

std::string g_trace_path;

void BM_ColdLoad(benchmark::State& state) {
  if (g_snapshot_path.empty()) write_snapshot();
  double sums[3] = {0, 0, 0};
  for (auto _ : state) {
    int out[2];
    if (pipe(out) != 0) QUOM_PANIC("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string flag = "--cold-load-child";
    char* argv[] = {g_self.data(), flag.data(), g_snapshot_path.data(), g_trace_path.data(),
                    nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, g_self.c_str(), &actions, nullptr, argv, environ) != 0) {
      QUOM_PANIC("cannot start the child");
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string reply;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
      reply.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    double t[3] = {0, 0, 0};
    if (!WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0 ||
        std::sscanf(reply.c_str(), "%lf %lf %lf", &t[0], &t[1], &t[2]) != 3) {
      state.SkipWithError("the fresh process failed");
      g_failed = true;
      return;
    }
    for (int k = 0; k < 3; ++k) sums[k] += t[k];
    state.SetIterationTime((t[0] + t[1] + t[2]) / 1000);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["load_ms"] = sums[0] / n;
  state.counters["first_read_ms"] = sums[1] / n;
  state.counters["first_edit_ms"] = sums[2] / n;
}
BENCHMARK(BM_ColdLoad)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace quom

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--cold-load-child") {
    return quom::child_main(argv[2], argv[3]);
  }
  quom::g_self = "/proc/self/exe";
  char resolved[4096];
  const ssize_t n = readlink("/proc/self/exe", resolved, sizeof resolved - 1);
  if (n > 0) quom::g_self.assign(resolved, static_cast<size_t>(n));
  if (argc > 1) quom::g_trace_path = argv[1];
  const int rc = quom::bench::run_trace_benchmarks(argc, argv, &quom::g_trace, &quom::g_failed);
  if (!quom::g_snapshot_path.empty()) std::remove(quom::g_snapshot_path.c_str());
  return rc;
}
