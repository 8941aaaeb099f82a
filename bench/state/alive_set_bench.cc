// The alive set of a document state decoded from a snapshot of 100,001 stored containers (a root
// map, 1,000 child maps in it, 99 texts in each).
//
//   AliveSetCold    ensure_all_alive_containers on a state just decoded: the scan registering
//                   the stored roots, the walk reading every container's value part from its
//                   stored entry, the parent checks and the cache filled (the decode itself is
//                   not timed)
//   AliveSetCached  the same call again at an unchanged version: the retention roots, compared
//                   with the cache's, and the cached set
// "items_per_second" counts containers in the set.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>

#include "base/panic.h"
#include "quom-internal/state/doc_state.h"

namespace quom {
namespace {

constexpr PeerID kPeer = 1;
constexpr int kMaps = 1'000;
constexpr int kTextsPerMap = 99;
constexpr size_t kContainers = 1 + kMaps + kMaps * kTextsPerMap;

struct Doc {
  std::shared_ptr<QuomDocInner> doc = std::make_shared<QuomDocInner>();
  Configure config;
  DocState state{doc->arena, config, std::make_shared<std::atomic<PeerID>>(kPeer), doc};
};

kv::SharedBytes snapshot() {
  Doc d;
  const SharedArena& arena = d.doc->arena;
  ContainerStore& store = d.state.store;
  const ContainerIdx root =
      arena.register_container(ContainerID::new_root("r", ContainerType::Map));
  Counter counter = 0;
  Lamport lamport = 0;
  auto child = [&](ContainerIdx parent, std::string key, ContainerType type) {
    const ContainerID id = ContainerID::new_normal(ID{kPeer, counter++}, type);
    arena.set_parent(arena.register_container(id), parent);
    store.ensure_container(id);
    store.get_or_create_mut(parent).as<MapState>()->insert(
        InternalString(std::move(key)), MapValue{QuomValue(id), ++lamport, kPeer});
    return *arena.id_to_idx(id);
  };
  for (int m = 0; m < kMaps; ++m) {
    const ContainerIdx map = child(root, "m" + std::to_string(m), ContainerType::Map);
    for (int t = 0; t < kTextsPerMap; ++t) child(map, "t" + std::to_string(t), ContainerType::Text);
  }
  if (!store.inner().flush().ok()) QUOM_PANIC("the benchmark store does not flush");
  return store.inner().kv().export_all();
}

std::unique_ptr<Doc> decoded(const kv::SharedBytes& bytes) {
  auto d = std::make_unique<Doc>();
  if (!d->state.store.inner().decode(bytes).ok()) QUOM_PANIC("the benchmark store does not load");
  return d;
}

size_t alive_count(DocState& state) {
  auto alive = state.ensure_all_alive_containers();
  if (!alive.ok() || (*alive)->size() != kContainers) QUOM_PANIC("the benchmark set is wrong");
  return (*alive)->size();
}

void BM_AliveSetCold(benchmark::State& bm) {
  const kv::SharedBytes bytes = snapshot();
  for (auto _ : bm) {
    bm.PauseTiming();
    std::unique_ptr<Doc> d = decoded(bytes);
    bm.ResumeTiming();
    benchmark::DoNotOptimize(alive_count(d->state));
    bm.PauseTiming();
    d.reset();
    bm.ResumeTiming();
  }
  bm.SetItemsProcessed(bm.iterations() * static_cast<int64_t>(kContainers));
}
BENCHMARK(BM_AliveSetCold)->Unit(benchmark::kMillisecond);

void BM_AliveSetCached(benchmark::State& bm) {
  std::unique_ptr<Doc> d = decoded(snapshot());
  alive_count(d->state);
  if (!d->state.alive_cache) QUOM_PANIC("the benchmark set is not cached");
  for (auto _ : bm) benchmark::DoNotOptimize(alive_count(d->state));
  bm.SetItemsProcessed(bm.iterations() * static_cast<int64_t>(kContainers));
}
BENCHMARK(BM_AliveSetCached)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quom

BENCHMARK_MAIN();
