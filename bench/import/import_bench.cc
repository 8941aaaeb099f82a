// Importing a batch of remote changes: in causal order every change applies at once; in reverse
// order every change but the first is parked and the last arrival releases the whole chain.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "quom-internal/encoding/apply_decoded_changes.h"
#include "quom-internal/oplog/oplog.h"

namespace quom {
namespace {

// `n` one-atom map sets, peers taking turns, each change depending on the one before.
std::vector<Change> chain(int n) {
  const ContainerIdx map = ContainerIdx::from_index_and_type(0, ContainerType::Map);
  std::vector<Change> out;
  std::vector<Counter> next(8, 0);
  std::optional<ID> prev;
  for (int i = 0; i < n; ++i) {
    const PeerID peer = static_cast<PeerID>(i % 8);
    Change c;
    c.id = ID{peer, next[peer]++};
    c.lamport = static_cast<Lamport>(i);
    if (prev) c.deps = Frontiers(*prev);
    const Op op{c.id.counter, map, MapSet{InternalString("k"), QuomValue(int64_t{i})}};
    c.ops.push(op);
    prev = c.id;
    out.push_back(std::move(c));
  }
  return out;
}

void run(benchmark::State& state, bool reversed) {
  std::vector<Change> changes = chain(static_cast<int>(state.range(0)));
  if (reversed) std::reverse(changes.begin(), changes.end());
  for (auto _ : state) {
    state.PauseTiming();
    OpLog oplog{SharedArena(), Configure()};
    std::vector<Change> batch = changes;
    state.ResumeTiming();
    auto r = apply_decoded_changes_to_oplog(oplog, std::move(batch));
    if (!r.ok() || !oplog.pending_changes().empty()) state.SkipWithError("not all applied");
    benchmark::DoNotOptimize(oplog.dag().vv());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_ImportInCausalOrder(benchmark::State& state) {
  run(state, false);
}
void BM_ImportReversedAllParked(benchmark::State& state) {
  run(state, true);
}

BENCHMARK(BM_ImportInCausalOrder)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportReversedAllParked)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quom

BENCHMARK_MAIN();
