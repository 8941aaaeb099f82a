// The diff calculator on text documents made from recorded editing traces:
//
//   richtext_diff_bench <automerge-paper.json.gz> <friendsforever-concurrent.json.gz> [flags]
//
//  - before measuring, the sequential trace is committed as a history (bench/common's trace
//    builder), a DocState is checked out with a kept calculator to the versions after edits
//    100,000 and 200,000 and back to the first, and each text is compared with the trace
//    replayed to that point; the program fails on a mismatch;
//  - BM_KeptCheckoutBackAndForth: the same document checked out back and forth between two
//    versions 1,000 edits apart with a kept calculator, the calculation and the state's
//    application timed (items: checkouts);
//  - BM_ImportInBatches: the concurrent trace's changes imported in batches of 100 into a fresh
//    document, each batch through a once calculator and applied to the state, in the trace's
//    order and in a shuffled order of batches (changes whose deps are missing wait); both must
//    end at the trace's end content (items: imported changes).
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/common/edit_trace.h"
#include "bench/common/trace_history.h"
#include "quom-internal/diff_calc/diff_calculator.h"
#include "quom-internal/encoding/apply_decoded_changes.h"
#include "quom-internal/oplog/oplog.h"
#include "quom-internal/state/doc_state.h"
#include "quom-internal/state/richtext_container_state.h"
#include "quom-internal/utils/utf8.h"

namespace quom {
namespace {

const bench::EditTrace* g_sequential = nullptr;
const bench::EditTrace* g_concurrent = nullptr;
bool g_failed = false;

std::u32string decode(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    const auto lead = static_cast<uint8_t>(s[i]);
    const size_t n = utf8_char_len(lead);
    char32_t c = n == 1 ? lead : lead & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
    out.push_back(c);
    i += n;
  }
  return out;
}

// A document over one text: its op log, its state and the text's index.
struct Doc {
  SharedArena arena;
  Configure config;
  std::unique_ptr<OpLog> oplog = std::make_unique<OpLog>(arena, config);
  std::shared_ptr<QuomDocInner> inner = std::make_shared<QuomDocInner>();
  std::unique_ptr<DocState> state =
      std::make_unique<DocState>(arena, config, std::make_shared<std::atomic<PeerID>>(1), inner);
  ContainerIdx text = arena.register_container(ContainerID::new_root("t", ContainerType::Text));

  // Applies the diff from (from, ff) to (to, tf); false when a step fails.
  bool checkout(DiffCalculator& calc, const VersionVector& from, const Frontiers& ff,
                const VersionVector& to, const Frontiers& tf) {
    auto r = calc.try_calc_diff_internal(*oplog, from, ff, to, tf, nullptr);
    if (!r.ok()) return false;
    InternalDocDiff diff{InternalString(""), EventTriggerKind::kCheckout,
                         std::move(r.value().diffs), tf};
    return state->apply_diff(std::move(diff), r.value().mode).ok();
  }
  std::u32string value() {
    State* s = state->store.get_container(text);
    if (s == nullptr) return {};
    const QuomValue v = s->as<RichtextContainerState>()->get_value();
    return decode(v.get_if<QuomStringValue>()->str());
  }
  Frontiers frontiers_of(const VersionVector& vv) const {
    return oplog->dag().try_vv_to_frontiers(vv).value();
  }
};

// The version after each change of the history.
std::vector<VersionVector> versions_after(const bench::TraceHistory& h) {
  std::vector<VersionVector> out;
  for (size_t i = 0; i < h.changes.size(); ++i) {
    VersionVector v = h.before[i];
    v.set(h.changes[i].id.peer, static_cast<Counter>(h.changes[i].ctr_end()));
    out.push_back(std::move(v));
  }
  return out;
}

// The sequential trace as a history in a document, and the version after each edit count.
struct Sequential {
  bench::TraceHistory history;
  Doc doc;
  std::vector<VersionVector> after;  // each change
  std::vector<size_t> edits_after;   // edits done after each change

  explicit Sequential(const bench::EditTrace& trace) : history(bench::build_trace_history(trace)) {
    for (const Change& c : history.changes) doc.oplog->insert_new_change(c, false);
    after = versions_after(history);
    size_t edits = 0;
    size_t change = 0;
    for (const bench::TraceTxn& txn : trace.txns) {
      edits += txn.patches.size();
      // A txn without edits made no change.
      if (change < history.changes.size() && !txn.patches.empty()) {
        edits_after.push_back(edits);
        ++change;
      }
    }
  }
  // The version after the change holding edit `n` (counted from 1).
  const VersionVector& at_edit(size_t n) const {
    auto it = std::lower_bound(edits_after.begin(), edits_after.end(), n);
    return after[static_cast<size_t>(it - edits_after.begin())];
  }
  size_t edits_at(size_t n) const {
    return *std::lower_bound(edits_after.begin(), edits_after.end(), n);
  }
};

// The trace's text after its first `n` edits.
std::u32string replay(const bench::EditTrace& trace, size_t n) {
  std::u32string text = decode(trace.start);
  for (const bench::TraceTxn& txn : trace.txns) {
    for (const bench::TracePatch& p : txn.patches) {
      if (n-- == 0) return text;
      text.erase(p.pos, p.del);
      text.insert(p.pos, decode(p.insert));
    }
  }
  return text;
}

// Checks a document out to the versions after edits 100,000 and 200,000 and back, against the
// trace.
bool check_sequential(const bench::EditTrace& trace) {
  Sequential s(trace);
  DiffCalculator calc = DiffCalculator::kept();
  VersionVector at;
  Frontiers at_f;
  for (const size_t edits : {100'000, 200'000, 100'000}) {
    const size_t done = s.edits_at(edits);
    const VersionVector& to = s.at_edit(edits);
    const Frontiers tf = s.doc.frontiers_of(to);
    if (!s.doc.checkout(calc, at, at_f, to, tf)) {
      std::fprintf(stderr, "the checkout to edit %zu failed\n", edits);
      return false;
    }
    if (s.doc.value() != replay(trace, done)) {
      std::fprintf(stderr, "the text after edit %zu differs from the trace's\n", edits);
      return false;
    }
    at = to;
    at_f = tf;
  }
  return true;
}

void BM_KeptCheckoutBackAndForth(benchmark::State& state) {
  Sequential s(*g_sequential);
  const size_t first = static_cast<size_t>(state.range(0));
  const VersionVector v1 = s.at_edit(first);
  const VersionVector v2 = s.at_edit(first + 1'000);
  const Frontiers f1 = s.doc.frontiers_of(v1);
  const Frontiers f2 = s.doc.frontiers_of(v2);
  DiffCalculator calc = DiffCalculator::kept();
  // The first checkout of the whole text is not timed.
  if (!s.doc.checkout(calc, VersionVector(), Frontiers(), v2, f2)) {
    state.SkipWithError("the checkout failed");
    return;
  }
  for (auto _ : state) {
    if (!s.doc.checkout(calc, v2, f2, v1, f1) || !s.doc.checkout(calc, v1, f1, v2, f2)) {
      state.SkipWithError("the checkout failed");
      return;
    }
  }
  if (s.doc.value() != replay(*g_sequential, s.edits_at(first + 1'000))) g_failed = true;
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_KeptCheckoutBackAndForth)
    ->Arg(150'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1'000);

void BM_ImportInBatches(benchmark::State& state) {
  const bool shuffled = state.range(0) != 0;
  const bench::TraceHistory h = bench::build_trace_history(*g_concurrent);
  std::vector<std::vector<Change>> batches;
  for (size_t i = 0; i < h.changes.size(); i += 100) {
    batches.emplace_back(
        h.changes.begin() + static_cast<std::ptrdiff_t>(i),
        h.changes.begin() + static_cast<std::ptrdiff_t>(std::min(i + 100, h.changes.size())));
  }
  if (shuffled) std::shuffle(batches.begin(), batches.end(), std::mt19937(42));
  const std::u32string want = decode(g_concurrent->end);
  for (auto _ : state) {
    state.PauseTiming();
    Doc doc;
    std::vector<std::vector<Change>> copies = batches;
    state.ResumeTiming();
    for (std::vector<Change>& batch : copies) {
      const VersionVector before = doc.oplog->dag().vv();
      const Frontiers bf = doc.oplog->dag().frontiers();
      if (!apply_decoded_changes_to_oplog(*doc.oplog, std::move(batch)).ok()) {
        state.SkipWithError("the import failed");
        return;
      }
      if (doc.oplog->dag().vv() == before) continue;
      DiffCalculator calc = DiffCalculator::once();
      if (!doc.checkout(calc, before, bf, doc.oplog->dag().vv(), doc.oplog->dag().frontiers())) {
        state.SkipWithError("the import's diff failed");
        return;
      }
    }
    state.PauseTiming();
    if (doc.value() != want) g_failed = true;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(h.changes.size()));
  state.counters["batches"] = static_cast<double>(batches.size());
}
BENCHMARK(BM_ImportInBatches)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quom

int main(int argc, char** argv) {
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  benchmark::Initialize(&argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <sequential.json.gz> <concurrent.json.gz> [flags]\n", argv[0]);
    return 1;
  }
  const std::optional<quom::bench::EditTrace> sequential = quom::bench::read_edit_trace(argv[1]);
  const std::optional<quom::bench::EditTrace> concurrent = quom::bench::read_edit_trace(argv[2]);
  if (!sequential || !concurrent) return 1;
  quom::g_sequential = &*sequential;
  quom::g_concurrent = &*concurrent;
  if (!quom::check_sequential(*sequential)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (quom::g_failed) std::fprintf(stderr, "a replay missed the trace's end content\n");
  return quom::g_failed ? 1 : 0;
}
