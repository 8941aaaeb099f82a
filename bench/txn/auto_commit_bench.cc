// Commits through the document's transaction slot, as the office commits each request: one map
// set into the open transaction, then QuomDoc::commit_internal with immediate renewal, 100,000
// times on one document with auto-commit on.
//
//   auto_commit_bench --benchmark_counters_tabular=true
//
//   SlotCommits/subscriber:0   no subscriber: the state records no events, a commit builds none
//   SlotCommits/subscriber:1   one root subscriber (the undo manager's shape): each commit also
//                              builds its map diff, closes the batch and delivers it
//
// Counters: per_commit (time per commit, the map set included) and delivered (batches the
// subscriber received in the last iteration; the program fails unless it is one per commit). The
// document is built and released outside the timing.
#include <atomic>
#include <optional>
#include <utility>

#include <benchmark/benchmark.h>

#include "base/panic.h"
#include "quom-internal/event/diff_event.h"
#include "quom-internal/handler/handler.h"
#include "quom-internal/handler/value_or_handler.h"
#include "quom-internal/quom/quom_doc.h"
#include "quom-internal/txn/transaction.h"

namespace quom {
namespace {

constexpr int kCommits = 100'000;
bool g_failed = false;

void BM_SlotCommits(benchmark::State& bm) {
  const bool subscribed = bm.range(0) == 1;
  const InternalString key("k");
  CommitOptions renew;
  renew.immediate_renew = true;
  uint64_t delivered = 0;
  for (auto _ : bm) {
    bm.PauseTiming();
    std::optional<QuomDoc> doc(std::in_place);
    doc->start_auto_commit();
    const ContainerIdx map = doc->try_get_map("map")->attached()->idx;
    delivered = 0;
    std::optional<Subscription> events;
    if (subscribed) {
      events.emplace(doc->subscribe_root([&delivered](const DiffEvent& event) {
        delivered += event.events.size() == 1 ? 1 : kCommits + 1;
      }));
    }
    bm.ResumeTiming();

    for (int i = 0; i < kCommits; ++i) {
      {
        auto slot = doc->inner()->txn->lock();
        Result<void, QuomError> applied =
            (*slot)->apply_local_op(map, MapSet{key, QuomValue(int64_t{i})},
                                    EventHint::Map{key, QuomValue(int64_t{i})}, *doc);
        if (!applied.ok()) QUOM_PANIC("a benchmark op was refused: " + to_string(applied.error()));
      }
      auto [pending, slot] = doc->commit_internal(renew, false);
      benchmark::DoNotOptimize(pending);
    }

    bm.PauseTiming();
    if (subscribed && delivered != kCommits) {
      bm.SkipWithError("the subscriber did not get one batch of one diff per commit");
      g_failed = true;
      return;
    }
    events.reset();
    doc.reset();
    bm.ResumeTiming();
  }
  bm.counters["delivered"] = static_cast<double>(delivered);
  bm.counters["per_commit"] = benchmark::Counter(
      static_cast<double>(kCommits),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SlotCommits)->ArgName("subscriber")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quom

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return quom::g_failed ? 1 : 0;
}
