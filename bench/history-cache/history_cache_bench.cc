// The history cache over 20,000 changes of 20 peers, each change setting a key of one of 10 maps
// (100 keys each), inserting a movable-list element and moving or setting an earlier one: the
// build from all changes, and the queries a diff makes per key and per element.
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "quom-internal/history_cache/container_history_cache.h"

namespace quom {
namespace {

constexpr int kChanges = 20'000;
constexpr PeerID kPeers = 20;
constexpr uint32_t kMaps = 10;
constexpr int kKeys = 100;
const ContainerIdx kList = ContainerIdx::from_index_and_type(kMaps, ContainerType::MovableList);

struct History {
  MemChangeHistory store;
  std::vector<InternalString> keys;
  std::vector<IdLp> elems;
  VersionVector all, half;

  History() {
    for (int k = 0; k < kKeys; ++k) keys.emplace_back("key" + std::to_string(k));
    std::mt19937 rng(7);
    std::vector<Counter> next(kPeers);
    Lamport lamport = 0;
    for (int i = 0; i < kChanges; ++i) {
      PeerID peer = rng() % kPeers;
      Change c;
      c.id = ID{peer, next[peer]};
      c.lamport = lamport;
      ContainerIdx map = ContainerIdx::from_index_and_type(rng() % kMaps, ContainerType::Map);
      c.ops.push(Op{c.id.counter, map, MapSet{keys[rng() % kKeys], QuomValue(i)}});
      c.ops.push(Op{c.id.counter + 1, kList, InnerListOp::Insert{ValueSlice(QuomValue(i)), 0}});
      elems.push_back(IdLp{peer, lamport + 1});
      IdLp target = elems[rng() % elems.size()];
      if (rng() % 2 == 0) {
        c.ops.push(Op{c.id.counter + 2, kList, InnerListOp::Move{0, target, 0}});
      } else {
        c.ops.push(Op{c.id.counter + 2, kList, InnerListOp::Set{target, QuomValue(-i)}});
      }
      next[peer] += 3;
      lamport += 3;
      store.insert(std::move(c));
      if (i == kChanges / 2) {
        for (PeerID p = 0; p < kPeers; ++p) half.set(p, next[p]);
      }
    }
    for (PeerID p = 0; p < kPeers; ++p) all.set(p, next[p]);
  }
};

const History& history() {
  static const History h;
  return h;
}

ContainerHistoryCache built() {
  ContainerHistoryCache cache(history().store.source());
  cache.init_cache_by_visit_all_change_slow(cache.ensure_checkout(), cache.ensure_import());
  return cache;
}

void BM_BuildFromAllChanges(benchmark::State& state) {
  for (auto _ : state) {
    ContainerHistoryCache cache = built();
    benchmark::DoNotOptimize(cache.checkout());
  }
  state.SetItemsProcessed(state.iterations() * kChanges);
}
BENCHMARK(BM_BuildFromAllChanges)->Unit(benchmark::kMillisecond);

void BM_MapLatestEntryAndValue(benchmark::State& state) {
  ContainerHistoryCache cache = built();
  MapHistoryCache& maps = cache.checkout()->map;
  const VersionVector& vv = state.range(0) ? history().all : history().half;
  for (auto _ : state) {
    for (uint32_t m = 0; m < kMaps; ++m) {
      ContainerIdx map = ContainerIdx::from_index_and_type(m, ContainerType::Map);
      for (const InternalString& key : history().keys) {
        const MapHistoryCacheEntry* e = maps.latest_entry_at_vv(map, maps.register_key(key), vv);
        if (e) benchmark::DoNotOptimize(MapHistoryCache::entry_info(*e, cache.changes()));
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kMaps * kKeys);
}
BENCHMARK(BM_MapLatestEntryAndValue)->Arg(1)->Arg(0)->ArgName("full_version");

void BM_ListLastPosAndValue(benchmark::State& state) {
  ContainerHistoryCache cache = built();
  const MovableListHistoryCache& lists = cache.checkout()->movable_list;
  const VersionVector& vv = history().half;
  size_t i = 0;
  for (auto _ : state) {
    const IdLp& elem = history().elems[i++ % history().elems.size()];
    benchmark::DoNotOptimize(lists.last_pos(elem, vv, kNoLamportBound, cache.changes()));
    benchmark::DoNotOptimize(lists.last_value(elem, vv, kNoLamportBound, cache.changes()));
  }
}
BENCHMARK(BM_ListLastPosAndValue);

}  // namespace
}  // namespace quom

BENCHMARK_MAIN();
