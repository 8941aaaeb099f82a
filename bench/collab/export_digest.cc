// Digests of what a replayed trace exports, to show that a change to the engine keeps its blobs
// byte for byte: document A replays the trace with a commit per trace txn, document B replays it
// with every character moved past ASCII (as merge_bench does), then each imports the other's
// updates. Prints the size and a 64-bit FNV-1a digest of A's snapshot and updates before the
// merge, and of both documents' snapshots and updates after it. Peers are numbered from 1, as in
// the benchmarks.
//
//   export_digest /path/to/automerge-paper.json.gz > before.txt   # on the old build
//   export_digest /path/to/automerge-paper.json.gz > after.txt    # on the new one; then diff

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "base/panic.h"
#include "bench/common/doc_replay.h"
#include "bench/common/edit_trace.h"
#include "quom-internal/encoding/apply_decoded_changes.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/quom/peer_id.h"
#include "quom-internal/quom/quom_doc.h"

namespace quom {
namespace {

Bytes exported(const QuomDoc& doc, const ExportMode& mode) {
  Result<Bytes, QuomEncodeError> out = doc.export_(mode);
  if (!out.ok()) QUOM_PANIC("the export failed: " + to_string(out.error()));
  return std::move(out).value();
}

void print(const char* name, const QuomDoc& doc) {
  for (const bool snapshot : {true, false}) {
    const Bytes blob = exported(
        doc, snapshot ? ExportMode(ExportMode::Snapshot{}) : ExportMode(ExportMode::Updates{}));
    uint64_t h = 14695981039346656037ull;
    for (const uint8_t b : blob) h = (h ^ b) * 1099511628211ull;
    std::printf("%s %s %zu bytes %016llx\n", name, snapshot ? "snapshot" : "updates", blob.size(),
                static_cast<unsigned long long>(h));
  }
}

void import_or_stop(const QuomDoc& doc, const Bytes& blob) {
  Result<ImportStatus, QuomError> status =
      doc.import_with_history_mode(blob, InternalString(), false);
  if (!status.ok()) QUOM_PANIC("the import failed: " + to_string(status.error()));
}

}  // namespace
}  // namespace quom

int main(int argc, char** argv) {
  using namespace quom;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <trace.json.gz>\n", argv[0]);
    return 1;
  }
  const std::optional<bench::EditTrace> trace = bench::read_edit_trace(argv[1]);
  if (!trace) return 1;
  if (trace->agents > 1) {
    std::fprintf(stderr, "a concurrent trace cannot be replayed in one sequence\n");
    return 1;
  }
  set_peer_id_source_for_test([n = PeerID(0)]() mutable { return ++n; });
  QuomDoc a;
  QuomDoc b;
  bench::replay_with_commits(a, *trace);
  bench::replay_with_commits(b, *trace, bench::moved_past_ascii);
  print("replayed", a);
  const Bytes from_a = exported(a, ExportMode::Updates{});
  const Bytes from_b = exported(b, ExportMode::Updates{});
  import_or_stop(b, from_a);
  import_or_stop(a, from_b);
  print("merged_a", a);
  print("merged_b", b);
  return 0;
}
