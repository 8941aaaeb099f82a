// Recording a long editing session: 260,000 single-character local changes of one peer, each
// committed one second after the last, typed either in sequence (each insert continues the last,
// so changes fold and ops join) or at scattered positions (ops stay apart). Reports the blocks
// made, their estimated bytes, and the bytes of encoding every block; then the op-log section of
// the session (encode_all) and loading it into a new store (import_all). Recording also reports
// its first (cold) session apart (first_ms, first_cpu_ms); the CPU column is the mean.
#include <atomic>
#include <chrono>
#include <memory>

#include <benchmark/benchmark.h>

#include "bench/common/run_timer.h"
#include "quom-internal/oplog/change_store/change_store.h"

namespace quom {
namespace {

constexpr int kChanges = 260000;

struct Session {
  SharedArena arena;
  ChangeStore store = ChangeStore::new_mem(arena, std::make_shared<std::atomic<int64_t>>(1000));
  ContainerIdx text = arena.register_container(ContainerID::new_root("t", ContainerType::Text));
};

void record_session(Session& s, bool scattered) {
  for (int i = 0; i < kChanges; ++i) {
    Change c;
    c.id = ID{1, i};
    c.lamport = static_cast<Lamport>(i);
    if (i > 0) c.deps = Frontiers(ID{1, i - 1});
    c.timestamp = i;
    const auto n = static_cast<uint32_t>(i);
    const uint32_t pos = scattered ? (n * 2654435761u) % (n + 1) : n;
    StrArena::Allocated a = s.arena.alloc_str_with_slice("x");
    c.ops.push(Op{i, s.text, InnerListOp::InsertText{a.slice, 1, pos}});
    s.store.insert_change_inner(std::move(c), true, true);
  }
}

void BM_RecordLocalChars(benchmark::State& state) {
  const bool scattered = state.range(0) != 0;
  uint64_t estimated = 0;
  size_t blocks = 0;
  bench::FirstIteration first;
  for (auto _ : state) {
    Session s;
    first.start();
    record_session(s, scattered);
    first.stop();
    state.PauseTiming();
    estimated = 0;
    auto inner = s.store.inner().lock();
    blocks = inner->blocks.size();
    for (const auto& [key, block] : inner->blocks) estimated += block->estimated_size;
    state.ResumeTiming();
  }
  state.counters["blocks"] = static_cast<double>(blocks);
  state.counters["estimated_bytes"] = static_cast<double>(estimated);
  first.report(state);
  state.SetItemsProcessed(state.iterations() * kChanges);
}
BENCHMARK(BM_RecordLocalChars)->ArgName("scattered")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_EncodeRecordedBlocks(benchmark::State& state) {
  Session s;
  record_session(s, state.range(0) != 0);
  std::map<ID, SharedBlock> blocks = s.store.inner().lock()->blocks;
  uint64_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const auto& [key, block] : blocks) {
      SharedBlock copy = block;  // to_bytes turns its own handle into bytes only
      bytes += ChangesBlock::to_bytes(copy, s.arena).bytes()->size();
    }
  }
  state.counters["encoded_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeRecordedBlocks)
    ->ArgName("scattered")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

// encode_all of a freshly recorded session (flushing every block), then import_all of the result.
void BM_EncodeAllThenImportAll(benchmark::State& state) {
  const bool scattered = state.range(0) != 0;
  const VersionVector vv{{1, kChanges}};
  const Frontiers frontiers(ID{1, kChanges - 1});
  size_t bytes = 0;
  double encode_ms = 0;
  double import_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Session s;
    record_session(s, scattered);
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    Bytes table = s.store.encode_all(vv, frontiers);
    auto t1 = std::chrono::steady_clock::now();
    ChangeStore loaded = ChangeStore::new_mem(s.arena, s.store.merge_interval());
    auto imported = loaded.import_all(table);
    auto t2 = std::chrono::steady_clock::now();
    if (!imported.ok()) state.SkipWithError("import_all failed");
    bytes = table.size();
    encode_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
    import_ms += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  state.counters["table_bytes"] = static_cast<double>(bytes);
  state.counters["encode_all_ms"] = encode_ms / static_cast<double>(state.iterations());
  state.counters["import_all_ms"] = import_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_EncodeAllThenImportAll)
    ->ArgName("scattered")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quom

BENCHMARK_MAIN();
